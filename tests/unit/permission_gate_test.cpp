// The permission gate over the compiled capability table: commands × window labels × origins,
// the exempt and unprefixed commands, the denied table, the refusal text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvi/generated.hpp"
#include "shell/call_origin.hpp"
#include "shell/permission_gate.hpp"

namespace {

using shell::CallOrigin;
using shell::CommandGrant;
using shell::PermissionGate;

CallOrigin origin_of(const std::string& address) {
    return shell::classify_origin(address, {"frontend", "ipc"}, "frontend://localhost");
}

// Every command is checked from every label and every origin, 10 × 4 × 4 = 160 calls. A call is
// allowed when the command is exempt, or when it is granted and both its label and its origin are
// admitted.
TEST(PermissionGate, AppliesTheCompiledTable) {
    const PermissionGate gate(korvi::generated::capabilities());
    struct Origin {
        std::string address;
        bool granted;  // whether the table's grants admit this origin
    };
    const std::vector<Origin> origins = {
        {"frontend://localhost", true},
        {"http://localhost:13042/x?y#z", true},
        {"http://127.0.0.1:13042", false},
        {"https://localhost", false},
    };
    struct Label {
        std::string label;
        bool granted;
    };
    // Label matching is case-sensitive, so "Main" is refused while "main" and a "korvi-" label
    // followed by digits pass.
    const std::vector<Label> labels = {
        {"main", true}, {"korvi-1760000000000", true}, {"settings", false}, {"Main", false}};
    enum class Kind { Granted, Absent, Exempt };
    // "plugin:window" without a "|command" part and an unknown plugin are absent from the table.
    // Exempt commands pass whatever their case or label, including the bridge channel plugin.
    const std::vector<std::pair<std::string, Kind>> commands = {
        {"plugin:window|start_dragging", Kind::Granted},
        {"plugin:app|version", Kind::Granted},
        {"plugin:shell|open", Kind::Granted},
        {"plugin:shell|spawn", Kind::Granted},
        {"plugin:window|close", Kind::Absent},
        {"plugin:window", Kind::Absent},
        {"plugin:nope|version", Kind::Absent},
        {"get_server_port", Kind::Exempt},
        {"Get_Server_Port", Kind::Exempt},
        {"plugin:__BRIDGE_CHANNEL__|fetch", Kind::Exempt},
    };

    for (const auto& [command, kind] : commands) {
        for (const auto& label : labels) {
            for (const auto& origin_case : origins) {
                SCOPED_TRACE(command + " from " + label.label + " at " + origin_case.address);
                const CallOrigin origin = origin_of(origin_case.address);
                // The label is passed as both the window and the web-view label.
                auto result = gate.check({command, label.label, label.label, origin});
                bool allowed = kind == Kind::Exempt ||
                               (kind == Kind::Granted && label.granted && origin_case.granted);
                ASSERT_EQ(result.ok(), allowed);
                if (!allowed) {
                    // Every refusal carries the same text, whatever the reason.
                    EXPECT_EQ(result.error(), "Command " + command + " not allowed by ACL");
                    continue;
                }
                if (kind == Kind::Exempt) {
                    // An exempt command passes without any grants attached.
                    EXPECT_TRUE(result.value().empty());
                    continue;
                }
                // The applying grants, in table order: only those of the caller's context.
                auto expected_context = origin.kind == CallOrigin::Kind::Local
                                            ? CommandGrant::Context::Local
                                            : CommandGrant::Context::Remote;
                const auto& grants = result.value();
                // spawn has two applying grants in each context, given in table order: first one
                // without a scope, then one with scope 1. Every other granted command has one.
                ASSERT_EQ(grants.size(), command == "plugin:shell|spawn" ? 2u : 1u);
                for (const auto& grant : grants) EXPECT_EQ(grant.context, expected_context);
                if (grants.size() == 2) {
                    EXPECT_EQ(grants[0].scope, std::nullopt);
                    EXPECT_EQ(grants[1].scope, std::optional<std::uint64_t>(1));
                }
            }
        }
    }
}

CommandGrant local_grant(std::vector<std::string> windows, std::vector<std::string> webviews = {}) {
    return {CommandGrant::Context::Local, "", std::move(windows), std::move(webviews), {}};
}

TEST(PermissionGate, DeniedEntriesWinAndNamedApplicationCommandsAreChecked) {
    shell::CapabilityTable table;
    // A denied entry for a command outweighs an allowed one, even though the denied grant's window
    // pattern "nobody" does not match the caller.
    table.allowed["plugin:fs|read"] = {local_grant({"*"})};
    table.denied["plugin:fs|read"] = {local_grant({"nobody"})};
    // "?" matches exactly one character, so "win-1" passes and "win-12" fails. "[ab]view" is a
    // bracket class. A match on either the window or the web view is enough.
    table.allowed["plugin:fs|list"] = {local_grant({"win-?"}, {"[ab]view"})};
    table.allowed["save_note"] = {local_grant({"editor"})};
    // An empty denied list still denies the command.
    table.denied["delete_note"] = {};
    table.allowed["plugin:net|get"] = {
        {CommandGrant::Context::Remote, "localhost:*", {"*"}, {}, {}}};
    const PermissionGate gate(std::move(table));
    const CallOrigin local = CallOrigin::local("frontend://localhost");
    const CallOrigin remote = CallOrigin::remote("http://localhost:1");

    struct Case {
        std::string command, window, webview;
        const CallOrigin& origin;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:fs|read", "main", "main", local, false},  // denied, whatever the entry says
        {"plugin:fs|list", "win-1", "x", local, true},     // window pattern
        {"plugin:fs|list", "win-12", "x", local, false},
        {"plugin:fs|list", "x", "bview", local, true},  // web-view pattern
        {"plugin:fs|list", "win-1", "x", remote, false},
        {"save_note", "editor", "editor", local, true},
        {"save_note", "main", "main", local, false},  // named in the table: checked
        {"delete_note", "main", "main", local, false},
        {"open_note", "main", "main", remote, true},        // not named: passes
        {"plugin:net|get", "main", "main", remote, false},  // a pattern that does not compile
    };
    for (const auto& c : cases) {
        auto result = gate.check({c.command, c.window, c.webview, c.origin});
        // Application commands named in the table are checked like plugin commands, while unnamed
        // ones such as open_note pass even from a remote origin.
        EXPECT_EQ(result.ok(), c.allowed) << c.command << " from " << c.window << "/" << c.webview;
        if (!result.ok()) {
            EXPECT_EQ(result.error(), "Command " + c.command + " not allowed by ACL");
        }
    }
    // resolve_access gives nothing for a denied call, and for an allowed call the list of grants
    // that apply to it.
    EXPECT_FALSE(gate.resolve_access({"plugin:fs|read", "main", "main", local}));
    EXPECT_EQ(gate.resolve_access({"plugin:fs|list", "win-1", "x", local})->size(), 1u);
}

}  // namespace
