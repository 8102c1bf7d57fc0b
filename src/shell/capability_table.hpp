// Which page, in which window and at which address, may call which platform command.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct CommandGrant {
    enum class Context { Local, Remote };
    Context context = Context::Local;
    std::string url_pattern;  // remote grants only
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::uint64_t> scope;
};

struct ScopeValues {
    std::vector<nlohmann::json> allowed;
    std::vector<nlohmann::json> denied;
};

struct CapabilityTable {
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::uint64_t, ScopeValues> command_scopes;
    std::map<std::string, ScopeValues> global_scopes;
    // Each facility's permission definitions, as written; they take no part in deciding a call.
    std::map<std::string, nlohmann::json> permissions;
};

}  // namespace shell
