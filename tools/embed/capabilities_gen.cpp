#include "capabilities_gen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "cpp_emit.hpp"
#include "shell/url_pattern.hpp"

namespace embed {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Grant {
    bool local = true;
    std::string url;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::uint64_t> scope;
    bool operator==(const Grant&) const = default;
};

struct Scope {
    json allow = json::array();
    json deny = json::array();
};

struct Table {
    std::map<std::string, std::vector<Grant>> allowed;
    std::map<std::string, std::vector<Grant>> denied;
    std::map<std::uint64_t, Scope> scopes;
};

struct Leaf {
    const json* permission;
    std::string plugin;
};

std::vector<fs::path> json_files(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".json") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

json read_json(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    try {
        return json::parse(in);
    } catch (const json::exception& error) {
        throw std::runtime_error(file.string() + ": " + error.what());
    }
}

class Resolver {
  public:
    explicit Resolver(const std::map<std::string, json>& definitions) : definitions_(definitions) {}

    void expand(const std::string& reference, const std::string& context, std::vector<Leaf>& out,
                int depth = 0) const {
        if (depth > 16) throw std::runtime_error("permission sets nest too deeply at " + reference);
        auto colon = reference.rfind(':');
        std::string facility = colon == std::string::npos ? context : reference.substr(0, colon);
        std::string name = colon == std::string::npos ? reference : reference.substr(colon + 1);
        if (facility.empty()) {
            throw std::runtime_error("permission `" + reference + "` names no facility");
        }
        auto found = definitions_.find(facility);
        if (found == definitions_.end()) {
            throw std::runtime_error("unknown facility `" + facility + "` in `" + reference + "`");
        }
        const json& definition = found->second;
        const json* members = nullptr;
        if (name == "default" && definition.contains("default")) {
            members = &definition.at("default").at("permissions");
        }
        // By reference: `members` must point into the definition, not into a copy.
        if (definition.contains("sets")) {
            for (const auto& set : definition.at("sets")) {
                if (set.at("identifier") == name) members = &set.at("permissions");
            }
        }
        if (members != nullptr) {
            for (const auto& member : *members) {
                expand(member.get<std::string>(), facility, out, depth + 1);
            }
            return;
        }
        for (const auto& permission : definition.at("permissions")) {
            if (permission.at("identifier") != name) continue;
            if (!definition.contains("plugin")) {
                throw std::runtime_error("facility `" + facility + "` has commands but no plugin");
            }
            out.push_back({&permission, definition.at("plugin").get<std::string>()});
            return;
        }
        throw std::runtime_error("unknown permission `" + reference + "`");
    }

  private:
    const std::map<std::string, json>& definitions_;
};

void add(std::vector<Grant>& grants, const Grant& grant) {
    if (std::find(grants.begin(), grants.end(), grant) == grants.end()) grants.push_back(grant);
}

std::vector<std::string> strings(const json& object, const char* key) {
    return object.value(key, std::vector<std::string>{});
}

void apply_capability(const json& capability, const Resolver& resolver, Table& table) {
    const std::string name = capability.value("identifier", "(unnamed)");
    auto platforms = strings(capability, "platforms");
    if (!platforms.empty() &&
        std::find(platforms.begin(), platforms.end(), "linux") == platforms.end()) {
        return;
    }
    Grant base;
    base.windows = strings(capability, "windows");
    base.webviews = strings(capability, "webviews");
    if (base.windows.empty() && base.webviews.empty()) {
        throw std::runtime_error("capability `" + name + "` names no window and no web view");
    }
    std::vector<Grant> contexts;
    if (capability.value("local", true)) contexts.push_back(base);
    for (const auto& url : strings(capability.value("remote", json::object()), "urls")) {
        if (auto pattern = shell::UrlPattern::parse(url); !pattern) {
            throw std::runtime_error("capability `" + name + "`: " + pattern.error());
        }
        Grant remote = base;
        remote.local = false;
        remote.url = url;
        contexts.push_back(remote);
    }

    for (const auto& entry : capability.at("permissions")) {
        const std::string reference = entry.is_string() ? entry.get<std::string>()
                                                        : entry.at("identifier").get<std::string>();
        std::optional<std::uint64_t> scope;
        if (entry.is_object() && (entry.contains("allow") || entry.contains("deny"))) {
            scope = table.scopes.size() + 1;
            table.scopes[*scope] = {entry.value("allow", json::array()),
                                    entry.value("deny", json::array())};
        }
        std::vector<Leaf> leaves;
        resolver.expand(reference, "", leaves);
        for (const auto& leaf : leaves) {
            const json commands = leaf.permission->value("commands", json::object());
            for (const auto& [list, target] :
                 {std::pair{"allow", &table.allowed}, std::pair{"deny", &table.denied}}) {
                for (const auto& command : commands.value(list, json::array())) {
                    auto& grants =
                        (*target)["plugin:" + leaf.plugin + "|" + command.get<std::string>()];
                    for (Grant grant : contexts) {
                        grant.scope = scope;
                        add(grants, grant);
                    }
                }
            }
        }
    }
}

std::string string_list(const std::vector<std::string>& items) {
    std::string out = "{";
    for (const auto& item : items) out += string_literal(item) + ", ";
    if (!items.empty()) out.resize(out.size() - 2);
    return out + "}";
}

std::string grant_literal(const Grant& grant) {
    return fmt::format(
        "shell::CommandGrant{{shell::CommandGrant::Context::{}, {}, {}, {}, {}}}",
        grant.local ? "Local" : "Remote", string_literal(grant.url), string_list(grant.windows),
        string_list(grant.webviews),
        grant.scope ? fmt::format("std::uint64_t{{{}}}", *grant.scope) : "std::nullopt");
}

std::string emit_commands(const std::map<std::string, std::vector<Grant>>& commands,
                          const char* member, std::vector<Grant>& distinct) {
    std::string out;
    for (const auto& [key, grants] : commands) {
        std::string list;
        for (const auto& grant : grants) {
            auto at = std::find(distinct.begin(), distinct.end(), grant);
            if (at == distinct.end()) at = distinct.insert(distinct.end(), grant);
            list += fmt::format("g[{}], ", at - distinct.begin());
        }
        list.resize(list.size() - 2);
        out += fmt::format("    table.{}.emplace({}, std::vector<shell::CommandGrant>{{{}}});\n",
                           member, string_literal(key), list);
    }
    return out;
}

}  // namespace

std::string generate_capabilities(const fs::path& capability_folder,
                                  const fs::path& permission_folder) {
    std::map<std::string, json> definitions;
    for (const auto& file : json_files(permission_folder)) {
        json definition = read_json(file);
        std::string facility = definition.at("facility").get<std::string>();
        if (!definitions.emplace(facility, std::move(definition)).second) {
            throw std::runtime_error(file.string() + ": facility `" + facility + "` defined twice");
        }
    }
    Resolver resolver(definitions);
    Table table;
    for (const auto& file : json_files(capability_folder)) {
        const json capability = read_json(file);
        try {
            apply_capability(capability, resolver, table);
        } catch (const json::exception& error) {
            throw std::runtime_error(file.string() + ": " + error.what());
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(file.string() + ": " + error.what());
        }
    }

    std::vector<Grant> distinct;
    std::string commands = emit_commands(table.allowed, "allowed", distinct);
    commands += emit_commands(table.denied, "denied", distinct);

    std::string out;
    out +=
        "// Generated from config/capabilities and config/permissions by the build; do not "
        "edit.\n";
    out += "#include \"korvi/generated.hpp\"\n\nnamespace korvi::generated {\n\n";
    out += "shell::CapabilityTable capabilities() {\n    shell::CapabilityTable table;\n";
    out += "    const shell::CommandGrant g[] = {\n";
    for (const auto& grant : distinct) out += "        " + grant_literal(grant) + ",\n";
    out += "    };\n";
    out += commands;
    for (const auto& [key, scope] : table.scopes) {
        out += fmt::format(
            "    table.command_scopes.emplace(std::uint64_t{{{}}}, shell::ScopeValues{{"
            "nlohmann::json::parse({}).get<std::vector<nlohmann::json>>(), "
            "nlohmann::json::parse({}).get<std::vector<nlohmann::json>>()}});\n",
            key, string_literal(scope.allow.dump()), string_literal(scope.deny.dump()));
    }
    for (const auto& [facility, definition] : definitions) {
        out += fmt::format("    table.permissions.emplace({}, nlohmann::json::parse({}));\n",
                           string_literal(facility), string_literal(definition.dump()));
    }
    out += "    return table;\n}\n\n}  // namespace korvi::generated\n";
    return out;
}

}  // namespace embed
