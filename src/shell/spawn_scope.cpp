/*
 * Decides whether a page may start a program. Denied scope entries are checked first and refuse on
 * any name match. Then the first allowed entry that names the program, accepts the arguments and
 * has a cmd gives the executable and arguments. Errors tell a program that no entry names apart
 * from one whose arguments no naming entry accepts.
 */
#include "shell/spawn_scope.hpp"

#include <fmt/format.h>

#include <regex>

namespace shell {

namespace {

using nlohmann::json;

// Gives an empty string when the member is missing or is not a string, so callers treat absent and
// empty the same.
std::string text_member(const json& value, const char* name) {
    auto found = value.find(name);
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Empty name and cmd fields never match, so a request for an empty program matches no entry.
bool names(const json& entry, std::string_view program) {
    if (!entry.is_object()) return false;
    const std::string name = text_member(entry, "name");
    const std::string cmd = text_member(entry, "cmd");
    return (!name.empty() && name == program) || (!cmd.empty() && cmd == program);
}

// A string rule needs exact equality. An object rule's validator must match the whole argument, so
// {"validator": "[0-9]+"} admits "42" but not "42a".
bool argument_matches(const json& rule, const std::string& argument) {
    if (rule.is_string()) return rule.get_ref<const std::string&>() == argument;
    if (!rule.is_object()) return false;
    const std::string validator = text_member(rule, "validator");
    if (validator.empty()) return false;
    try {
        return std::regex_match(argument, std::regex(validator, std::regex::ECMAScript));
    } catch (const std::regex_error&) {
        return false;  // a broken validator admits nothing
    }
}

// Missing or null args, or false, admit only an empty list, and true admits any list. A list rule
// needs exactly one entry per argument, checked position by position.
bool arguments_allowed(const json& entry, const std::vector<std::string>& args) {
    auto rule = entry.find("args");
    if (rule == entry.end() || rule->is_null()) return args.empty();
    if (rule->is_boolean()) return rule->get<bool>() || args.empty();
    if (!rule->is_array() || rule->size() != args.size()) return false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (!argument_matches((*rule)[i], args[i])) return false;
    }
    return true;
}

}  // namespace

std::string_view target_triple() {
#if defined(__x86_64__)
    return "x86_64-unknown-linux-gnu";
#elif defined(__aarch64__)
    return "aarch64-unknown-linux-gnu";
#elif defined(__i386__)
    return "i686-unknown-linux-gnu";
#else
#error "unknown target architecture"
#endif
}

Result<SpawnDecision> decide_spawn(std::string_view program, const std::vector<std::string>& args,
                                   const std::vector<json>& allowed,
                                   const std::vector<json>& denied,
                                   const std::filesystem::path& resource_folder) {
    // A denied match refuses the program whatever the arguments and whatever the allowed entries
    // say.
    for (const auto& entry : denied) {
        if (names(entry, program)) {
            return Error{fmt::format("program `{}` is denied by the shell scope", program)};
        }
    }
    bool named = false;
    for (const auto& entry : allowed) {
        if (!names(entry, program)) continue;
        named = true;
        // An entry that names the program but rejects these arguments lets later entries still be
        // tried; named keeps the match for the error text.
        if (!arguments_allowed(entry, args)) continue;
        const std::string cmd = text_member(entry, "cmd");
        if (cmd.empty()) continue;
        auto sidecar_member = entry.find("sidecar");
        const bool sidecar = sidecar_member != entry.end() && sidecar_member->is_boolean() &&
                             sidecar_member->get<bool>();
        // Example: cmd "binaries/korvi-server" with sidecar true on x86_64 runs <resource
        // folder>/binaries/korvi-server-x86_64-unknown-linux-gnu.
        std::filesystem::path executable =
            sidecar ? resource_folder / fmt::format("{}-{}", cmd, target_triple())
                    : std::filesystem::path(cmd);
        return SpawnDecision{text_member(entry, "name"), std::move(executable), args};
    }
    if (named) {
        return Error{
            fmt::format("the arguments given to program `{}` are not allowed by the "
                        "shell scope",
                        program)};
    }
    return Error{fmt::format("program `{}` is not allowed by the shell scope", program)};
}

}  // namespace shell
