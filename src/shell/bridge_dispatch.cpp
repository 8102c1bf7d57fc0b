/*
 * Routes an admitted call by its name. A name with the "plugin:" prefix goes to the plugin that
 * the lookup finds; any other name goes to the application handler. Handlers that decline the call
 * or throw have it rejected with a text.
 */
#include "shell/bridge_dispatch.hpp"

#include <fmt/format.h>

#include <exception>

#include "shell/panic.hpp"
#include "shell/permission_gate.hpp"

namespace shell {

CommandTarget split_command(std::string_view name) {
    // Without the prefix, the whole name is the command.
    if (!name.starts_with(kPluginPrefix)) return {false, {}, std::string(name)};
    std::string_view rest = name.substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    // For example, "plugin:fs" gives plugin "fs" and an empty command.
    if (bar == std::string_view::npos) return {true, std::string(rest), {}};
    // Only the first '|' splits: "plugin:fs|read|x" gives plugin "fs" and command "read|x".
    return {true, std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

void dispatch(std::string_view name, Invocation invocation, const PluginLookup& plugins,
              const InvokeHandler& application) {
    CommandTarget target = split_command(name);
    // The handler sees only the command part, never the prefix or the plugin name.
    invocation.command = target.command;
    try {
        bool handled = false;
        if (target.platform) {
            // An empty lookup function counts the same as an unknown plugin.
            auto plugin = plugins ? plugins(target.plugin) : nullptr;
            if (!plugin) {
                invocation.reject(fmt::format("plugin {} not found", target.plugin));
                return;
            }
            handled = plugin->handle(invocation);
        } else {
            // Without an application handler the call counts as unhandled.
            handled = application && application(invocation);
        }
        if (!handled) invocation.reject(fmt::format("Command {} not found", target.command));
    } catch (const panic::Panic&) {
        // A panic passes through unchanged, not turned into a rejection.
        throw;
    } catch (const std::exception& failure) {
        invocation.reject(failure.what());
    }
}

}  // namespace shell
