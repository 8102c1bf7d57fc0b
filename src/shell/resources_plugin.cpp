/*
 * Handles only "close". Every "close" call is answered once, with a rejection or a null value, and
 * returns true.
 */
#include "shell/resources_plugin.hpp"

#include <fmt/format.h>

#include "shell/command_args.hpp"

namespace shell {

bool ResourcesPlugin::handle(Invocation& invocation) {
    if (invocation.command != "close") return false;
    auto args = CommandArgs::of(invocation);
    if (!args) {
        invocation.reject(args.error());
        return true;
    }
    auto rid = args->integer("rid");
    if (!rid) {
        invocation.reject(rid.error());
    } else if (*rid < 0 || *rid > UINT32_MAX || !table_->close(static_cast<std::uint32_t>(*rid))) {
        invocation.reject(fmt::format("resource id {} is invalid", *rid));
    } else {
        invocation.resolve(nullptr);
    }
    return true;
}

}  // namespace shell
