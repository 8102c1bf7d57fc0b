/*
 * Decides whether a page call may be dispatched. The constructor compiles each distinct remote URL
 * pattern once into patterns_. check is the entry point: it picks the fetch bypass or a must-pass
 * rule, and then asks resolve_locked for the grants that apply. resolve_locked expects lock_ to be
 * held already, which lets check and resolve_access each take the non-recursive mutex exactly
 * once. A command listed as denied is refused whatever the allowed side says.
 */
#include "shell/permission_gate.hpp"

#include <fmt/format.h>
#include <fnmatch.h>

#include "shell/log.hpp"

namespace shell {

namespace {

constexpr auto kTarget = "shell::permission_gate";

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
    return fnmatch(std::string(pattern).c_str(), std::string(label).c_str(), 0) == 0;
}

PermissionGate::PermissionGate(CapabilityTable table) : table_(std::move(table)) {
    // Both sides are scanned so that every remote pattern in the table has an entry. Patterns are
    // cached by their text, so a repeated pattern is parsed once. A pattern that fails to parse is
    // logged once and stored as empty.
    for (const auto* commands : {&table_.allowed, &table_.denied}) {
        for (const auto& [key, grants] : *commands) {
            for (const auto& grant : grants) {
                if (grant.context != CommandGrant::Context::Remote) continue;
                if (patterns_.contains(grant.url_pattern)) continue;
                auto pattern = UrlPattern::parse(grant.url_pattern);
                if (!pattern) SHELL_LOG(log::Level::Error, kTarget, "{}", pattern.error());
                patterns_.emplace(grant.url_pattern, pattern
                                                         ? std::optional(std::move(pattern.value()))
                                                         : std::nullopt);
            }
        }
    }
}

bool PermissionGate::applies(const CommandGrant& grant, const CallDescription& call) const {
    // A grant's context must equal the call's origin kind, whether local or remote.
    if (grant.context == CommandGrant::Context::Local) {
        if (call.origin.kind != CallOrigin::Kind::Local) return false;
    } else {
        // A remote call whose address was not split into parts matches no remote grant.
        if (call.origin.kind != CallOrigin::Kind::Remote || !call.origin.parts) return false;
        auto pattern = patterns_.find(grant.url_pattern);
        if (pattern == patterns_.end() || !pattern->second ||
            !pattern->second->matches(*call.origin.parts)) {
            return false;
        }
    }
    // The grant applies when any web-view glob or any window glob matches. A grant with both lists
    // empty applies to no call.
    for (const auto& webview : grant.webviews) {
        if (label_matches(webview, call.webview)) return true;
    }
    for (const auto& window : grant.windows) {
        if (label_matches(window, call.window)) return true;
    }
    return false;
}

std::optional<std::vector<CommandGrant>> PermissionGate::resolve_access(
    const CallDescription& call) const {
    std::lock_guard guard(lock_);
    return resolve_locked(call);
}

std::optional<std::vector<CommandGrant>> PermissionGate::resolve_locked(
    const CallDescription& call) const {
    const std::string key(call.command);
    // Denial is checked first, so a command listed on both sides is refused.
    if (table_.denied.contains(key)) return std::nullopt;
    auto found = table_.allowed.find(key);
    if (found == table_.allowed.end()) return std::nullopt;
    std::vector<CommandGrant> applying;
    for (const auto& grant : found->second) {
        if (applies(grant, call)) applying.push_back(grant);
    }
    // An empty list of applying grants is reported as no access, not as an empty grant.
    if (applying.empty()) return std::nullopt;
    return applying;
}

Result<std::vector<CommandGrant>> PermissionGate::check(const CallDescription& call) const {
    // The data channel's fetch command is returned before the lock is taken, with no grants.
    if (call.command == kChannelFetchCommand) return std::vector<CommandGrant>{};
    std::lock_guard guard(lock_);
    // Every "plugin:" command must be granted. The application's own commands must be granted only
    // when the table names them.
    bool must_pass = call.command.starts_with(kPluginPrefix);
    if (!must_pass) {
        // The application's own commands are checked only where the table names them.
        const std::string key(call.command);
        must_pass = table_.allowed.contains(key) || table_.denied.contains(key);
    }
    auto grants = resolve_locked(call);
    if (grants) return std::move(*grants);
    if (must_pass) return Error{fmt::format("Command {} not allowed by ACL", call.command)};
    // An application command the table does not name passes with no grants.
    return std::vector<CommandGrant>{};
}

}  // namespace shell
