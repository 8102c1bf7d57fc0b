#include "shell/spawn_scope.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

const json kServer = {
    {"args", true}, {"cmd", "binaries/korvi-server"}, {"name", "korvi-server"}, {"sidecar", true}};
const std::filesystem::path kResources = "/opt/app/lib/app";

TEST(SpawnScope, OnlyTheScopedSidecarStarts) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::vector<json> allowed;
        const char* expected;  // the executable, or a piece of the error
    };
    const char* sidecar = "/opt/app/lib/app/binaries/korvi-server-x86_64-unknown-linux-gnu";
    const Case cases[] = {
        {"korvi-server", {}, {kServer}, sidecar},
        {"korvi-server", {"--port", "1"}, {kServer}, sidecar},  // any arguments
        {"binaries/korvi-server", {}, {kServer}, sidecar},      // named by its sidecar path
        {"sh", {"-c", "id"}, {kServer}, "program `sh` is not allowed"},
        {"/bin/sh", {}, {kServer}, "program `/bin/sh` is not allowed"},
        {"binaries/korvi-server-x86_64-unknown-linux-gnu", {}, {kServer}, "not allowed"},
        {"Korvi-Server", {}, {kServer}, "not allowed"},
        // A grant without a scope contributes no program.
        {"korvi-server", {}, {}, "program `korvi-server` is not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto decision = shell::decide_spawn(c.program, c.args, c.allowed, {}, kResources);
        if (std::string(c.expected).starts_with("/")) {
            ASSERT_TRUE(decision) << decision.error();
            EXPECT_EQ(decision->program, c.expected);
            EXPECT_EQ(decision->args, c.args);
            EXPECT_EQ(decision->name, "korvi-server");
        } else {
            ASSERT_FALSE(decision);
            EXPECT_NE(decision.error().find(c.expected), std::string::npos) << decision.error();
        }
    }
}

TEST(SpawnScope, ArgumentRulesAndDenials) {
    json fixed = {{"name", "tool"}, {"cmd", "/usr/bin/tool"}, {"args", {"--version"}}};
    json validated = {
        {"name", "tool"}, {"cmd", "/usr/bin/tool"}, {"args", {"run", {{"validator", "\\d+"}}}}};
    json none = {{"name", "tool"}, {"cmd", "/usr/bin/tool"}, {"args", false}};
    struct Case {
        json entry;
        std::vector<std::string> args;
        bool allowed;
    };
    const Case cases[] = {
        {fixed, {"--version"}, true},
        {fixed, {}, false},
        {fixed, {"--help"}, false},
        {validated, {"run", "42"}, true},
        {validated, {"run", "4x"}, false},
        {validated, {"run"}, false},
        {none, {}, true},
        {none, {"x"}, false},
    };
    for (const auto& c : cases) {
        auto decision = shell::decide_spawn("tool", c.args, {c.entry}, {}, kResources);
        EXPECT_EQ(decision.ok(), c.allowed) << c.entry.dump() << " " << c.args.size();
        if (decision) {
            EXPECT_EQ(decision->program, "/usr/bin/tool");  // not a sidecar
        } else {
            EXPECT_NE(decision.error().find("arguments"), std::string::npos);
        }
    }
    auto denied = shell::decide_spawn("korvi-server", {}, {kServer}, {kServer}, kResources);
    ASSERT_FALSE(denied);
    EXPECT_NE(denied.error().find("denied"), std::string::npos);
}

}  // namespace
