/*
 * Answers the app-information commands from the configured identity, the shell version and the
 * APPIMAGE environment variable. It also keeps a collection of event listeners, each keyed by
 * window label, event name and handler number. initialize must run before handle, which reads the
 * configuration through the stored App.
 */
#include "shell/app_plugin.hpp"

#include <cstdlib>

#include "shell/app.hpp"
#include "shell/command_args.hpp"
#include "shell/version.hpp"

namespace shell {

using nlohmann::json;

json bundle_type_from(const char* appimage_variable) {
    // A set, non-empty APPIMAGE gives "appimage". Unset or empty gives JSON null.
    if (appimage_variable != nullptr && appimage_variable[0] != '\0') return "appimage";
    return nullptr;
}

Status AppPlugin::initialize(App& app) {
    app_ = &app;
    return success();
}

// Returns false only for commands it does not know, telling the caller they were not handled.
// Every known command is resolved or rejected and returns true.
bool AppPlugin::handle(Invocation& invocation) {
    const std::string& command = invocation.command;
    const Identity& identity = app_->config().identity;
    if (command == "name") {
        invocation.resolve(identity.product_name);
    } else if (command == "version") {
        invocation.resolve(identity.version);
    } else if (command == "identifier") {
        invocation.resolve(identity.identifier);
    } else if (command == "runtime_version") {
        invocation.resolve(kShellVersion);
    } else if (command == "bundle_type") {
        invocation.resolve(bundle_type_from(std::getenv("APPIMAGE")));
    } else if (command == "register_listener" || command == "remove_listener") {
        auto args = CommandArgs::of(invocation);
        // A missing or malformed argument rejects the invocation but still counts as handled.
        if (!args) {
            invocation.reject(args.error());
            return true;
        }
        auto event = args->string("event");
        if (!event) {
            invocation.reject(event.error());
            return true;
        }
        // Registering reads the number from "handler", removing reads it from "id". Both fill the
        // same field, so removal matches the listener registered with that number.
        auto handler = args->integer(command == "register_listener" ? "handler" : "id");
        if (!handler) {
            invocation.reject(handler.error());
            return true;
        }
        // An invocation with no window is keyed by the empty label.
        Listener listener{invocation.window ? invocation.window->label() : std::string(), *event,
                          *handler};
        if (command == "register_listener") {
            listeners_.insert(std::move(listener));
        } else {
            listeners_.erase(listener);
        }
        invocation.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

}  // namespace shell
