/*
 * Rejects each listed command with an error that names it and leaves other commands unclaimed.
 */
#include "shell/unsupported_plugin.hpp"

#include "shell/command_args.hpp"

namespace shell {

bool UnsupportedPlugin::handle(Invocation& invocation) {
    if (!commands_.contains(invocation.command)) return false;
    invocation.reject(unsupported_text(name_, invocation.command));
    return true;
}

}  // namespace shell
