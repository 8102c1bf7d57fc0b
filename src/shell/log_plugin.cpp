/*
 * Activates the log in a logs folder under the application's data folder when the plugin is
 * initialised. It answers the page's log command by validating a level, a message and an optional
 * location, then emitting a page record. A validation error rejects the invocation; success
 * resolves it with null.
 */
#include "shell/log_plugin.hpp"

#include <fmt/format.h>

#include "shell/app.hpp"
#include "shell/command_args.hpp"
#include "shell/log.hpp"
#include "shell/paths.hpp"

namespace shell {

Status LogPlugin::initialize(App& app) {
    // If the data folder cannot be found, initialisation fails with its error text and no log is
    // activated.
    auto data = paths::app_data_folder(app.config().identity.identifier);
    if (!data) return Error{data.error()};
    return log::activate(
        log::Settings{*data / "logs", options_.file_stem, options_.cap, options_.level});
}

}  // namespace shell

namespace shell {

bool LogPlugin::handle(Invocation& invocation) {
    // Returns false for any other command without touching the invocation.
    if (invocation.command != "log") return false;
    auto record = [&]() -> Status {
        auto args = CommandArgs::of(invocation);
        if (!args) return Error{args.error()};
        const nlohmann::json* level_value = args->find("level");
        if (level_value == nullptr) return args->invalid("level", "missing required key");
        std::optional<log::Level> level;
        // Only integer JSON values are looked up. A float such as 3.0, a string, or an integer
        // outside 1 to 5 leaves level empty and is refused.
        if (level_value->is_number_integer()) {
            level = log::level_from_page(level_value->get<long long>());
        }
        if (!level) {
            return args->invalid("level", fmt::format("invalid value: {}, expected one of 1, 2, "
                                                      "3, 4, 5",
                                                      script_literal(*level_value)));
        }
        auto message = args->string("message");
        if (!message) return Error{message.error()};
        auto location = args->optional_string("location");
        if (!location) return Error{location.error()};
        // The source file, line and key-value pairs travel with the record but are not written.
        log::emit_page_record(*level, *location, *message);
        return success();
    }();
    if (record) {
        invocation.resolve(nullptr);
    } else {
        invocation.reject(record.error());
    }
    return true;
}

}  // namespace shell
