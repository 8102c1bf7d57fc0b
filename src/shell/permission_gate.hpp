// The permission gate: applies the capability table to each page call before it is dispatched.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/call_origin.hpp"
#include "shell/capability_table.hpp"
#include "shell/result.hpp"
#include "shell/url_pattern.hpp"

namespace shell {

// The data channel's fetch command passes the gate from every page.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__BRIDGE_CHANNEL__|fetch";
inline constexpr std::string_view kPluginPrefix = "plugin:";

// Glob match of a whole window or web-view label: "*", "?" and "[...]" as in fnmatch(3).
bool label_matches(std::string_view pattern, std::string_view label);

struct CallDescription {
    std::string_view command;  // as sent by the page
    std::string_view window;
    std::string_view webview;
    const CallOrigin& origin;
};

class PermissionGate {
  public:
    // URL patterns are compiled here once; a pattern that does not compile matches nothing.
    explicit PermissionGate(CapabilityTable table);

    // The grants that apply to the call, in table order, or none. Holds the table's lock for the
    // length of the call.
    std::optional<std::vector<CommandGrant>> resolve_access(const CallDescription& call) const;

    // Allowed with the applying grants, or refused with "Command {} not allowed by ACL".
    Result<std::vector<CommandGrant>> check(const CallDescription& call) const;

  private:
    std::optional<std::vector<CommandGrant>> resolve_locked(const CallDescription& call) const;
    bool applies(const CommandGrant& grant, const CallDescription& call) const;

    mutable std::mutex lock_;
    CapabilityTable table_;
    std::map<std::string, std::optional<UrlPattern>, std::less<>> patterns_;
};

}  // namespace shell
