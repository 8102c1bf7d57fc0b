/*
 * Reads typed members out of a command's JSON arguments and returns page-facing error texts on
 * failure. CommandArgs::of checks the shape of the arguments once. Each accessor then looks a
 * member up through find, which treats null like absence, and reports problems through invalid.
 * The required forms build on the optional ones by turning an absent value into a missing-key
 * error.
 */
#include "shell/command_args.hpp"

#include <fmt/format.h>

#include <limits>

#include "shell/app.hpp"
#include "shell/window.hpp"

namespace shell {

namespace {

// This is a static object, so that null arguments still give CommandArgs a reference that outlives
// the call.
const nlohmann::json kEmptyObject = nlohmann::json::object();

}  // namespace

Result<CommandArgs> CommandArgs::of(const Invocation& invocation) {
    const auto* json = std::get_if<nlohmann::json>(&invocation.arguments);
    if (json == nullptr) {
        return Error{fmt::format("invalid args for command `{}`: expected a JSON object, got bytes",
                                 invocation.command)};
    }
    // Null arguments count as an empty object, so a call without arguments passes and every member
    // reads as absent.
    if (json->is_null()) return CommandArgs(kEmptyObject, invocation.command);
    if (!json->is_object()) {
        return Error{fmt::format("invalid args for command `{}`: expected a JSON object",
                                 invocation.command)};
    }
    return CommandArgs(*json, invocation.command);
}

const nlohmann::json* CommandArgs::find(std::string_view name) const {
    auto found = object_.find(name);
    // A member set to null reads as absent: {"label": null} behaves like no label.
    if (found == object_.end() || found->is_null()) return nullptr;
    return &*found;
}

bool CommandArgs::has(std::string_view name) const {
    return find(name) != nullptr;
}

Error CommandArgs::invalid(std::string_view name, std::string_view reason) const {
    return Error{fmt::format("invalid args `{}` for command `{}`: {}", name, command_, reason)};
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view name) const {
    const auto* value = find(name);
    if (value == nullptr) return std::optional<std::string>();
    if (!value->is_string()) return invalid(name, "expected a string");
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::string> CommandArgs::string(std::string_view name) const {
    auto value = optional_string(name);
    if (!value) return Error{value.error()};
    if (!*value) return invalid(name, "missing required key");
    return std::move(**value);
}

Result<std::optional<std::int64_t>> CommandArgs::optional_integer(std::string_view name) const {
    const auto* value = find(name);
    if (value == nullptr) return std::optional<std::int64_t>();
    // Values above the int64 maximum are refused: 9223372036854775807 is accepted, while
    // 9223372036854775808 gives "number out of range".
    if (value->is_number_unsigned()) {
        if (value->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return invalid(name, "number out of range");
        }
        return std::optional<std::int64_t>(value->get<std::int64_t>());
    }
    if (value->is_number_integer()) return std::optional<std::int64_t>(value->get<std::int64_t>());
    // Floating values are refused even when they are whole, so 3.0 gives "expected an integer".
    return invalid(name, "expected an integer");
}

Result<std::int64_t> CommandArgs::integer(std::string_view name) const {
    auto value = optional_integer(name);
    if (!value) return Error{value.error()};
    if (!*value) return invalid(name, "missing required key");
    return **value;
}

Result<double> CommandArgs::number(std::string_view name) const {
    const auto* value = find(name);
    if (value == nullptr) return invalid(name, "missing required key");
    if (!value->is_number()) return invalid(name, "expected a number");
    // Any JSON number, integer or floating, is converted to double.
    return value->get<double>();
}

Result<std::vector<std::string>> CommandArgs::strings(std::string_view name) const {
    const auto* value = find(name);
    if (value == nullptr) return invalid(name, "missing required key");
    if (!value->is_array()) return invalid(name, "expected a list of strings");
    std::vector<std::string> result;
    for (const auto& item : *value) {
        if (!item.is_string()) return invalid(name, "expected a list of strings");
        result.push_back(item.get<std::string>());
    }
    return result;
}

Result<std::vector<std::uint8_t>> CommandArgs::bytes(std::string_view name) const {
    const auto* value = find(name);
    if (value == nullptr) return invalid(name, "missing required key");
    if (!value->is_array()) return invalid(name, "expected a list of bytes");
    std::vector<std::uint8_t> result;
    result.reserve(value->size());
    for (const auto& item : *value) {
        // Each item must be an integer from 0 to 255; a 256, a -1 or a 1.5 fails the whole list.
        if (!item.is_number_integer() || item.get<std::int64_t>() < 0 ||
            item.get<std::int64_t>() > 255) {
            return invalid(name, "expected a list of bytes");
        }
        result.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
    }
    return result;
}

std::string script_literal(const nlohmann::json& value) {
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

Result<std::shared_ptr<Window>> target_window(const App& app, const Invocation& invocation,
                                              const CommandArgs& args) {
    auto label = args.optional_string("label");
    if (!label) return Error{label.error()};
    // A label that is present but not a string has already failed above. A named window that does
    // not exist is an error; there is no fallback to the caller's window.
    if (*label) {
        if (auto window = app.window(**label)) return window;
        return Error{fmt::format("window `{}` not found", **label)};
    }
    // Without a label, the caller's window is used only while it is alive.
    if (!invocation.window || !invocation.window->alive()) {
        return Error{"the calling window is gone"};
    }
    return invocation.window;
}

std::string unsupported_text(std::string_view facility, std::string_view command) {
    return fmt::format("{}.{} is not supported by this shell", facility, command);
}

}  // namespace shell
