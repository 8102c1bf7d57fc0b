// Dispatch of an admitted call: "plugin:<facility>|<command>" to the facility's plugin, any other
// name to the application's own command handler.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/invocation.hpp"
#include "shell/plugin.hpp"

namespace shell {

struct CommandTarget {
    bool platform = false;  // "plugin:" prefix
    std::string plugin;     // between the prefix and the first "|"
    std::string command;    // after that "|" (empty when there is none), or the whole name
};

CommandTarget split_command(std::string_view name);

using PluginLookup = std::function<std::shared_ptr<Plugin>(std::string_view)>;

// Hands the call to its handler, or rejects it with "plugin {} not found" or "Command {} not
// found". A handler's exception (other than a panic) rejects the call with its text.
void dispatch(std::string_view name, Invocation invocation, const PluginLookup& plugins,
              const InvokeHandler& application);

}  // namespace shell
