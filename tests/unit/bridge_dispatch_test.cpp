// Dispatch of admitted calls to plugins and the application's own commands.
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/bridge_dispatch.hpp"

namespace {

using nlohmann::json;

// EchoPlugin gives dispatch all three plugin outcomes: "echo" resolves with the invocation's JSON
// arguments unchanged, "throw" throws so the test can see a thrown message become a failed answer,
// and any other command returns false, which dispatch reports as "Command <name> not found".
class EchoPlugin : public shell::Plugin {
  public:
    std::string_view name() const override { return "echo"; }
    bool handle(shell::Invocation& invocation) override {
        if (invocation.command == "echo") {
            invocation.resolve(std::get<json>(invocation.arguments));
            return true;
        }
        if (invocation.command == "throw") throw std::runtime_error("bad argument `path`");
        return false;
    }
};

TEST(BridgeDispatch, RoutesByPrefixAndRejectsUnknownNames) {
    auto echo = std::make_shared<EchoPlugin>();
    // Only the exact name "echo" finds a plugin; every other name, the empty one included, yields
    // null, which dispatch reports as "plugin <name> not found".
    shell::PluginLookup plugins = [&](std::string_view name) -> std::shared_ptr<shell::Plugin> {
        return name == "echo" ? echo : nullptr;
    };
    // The application handler claims just the exact unprefixed name get_server_port and declines
    // everything else by returning false.
    shell::InvokeHandler application = [](shell::Invocation& invocation) {
        if (invocation.command != "get_server_port") return false;
        invocation.resolve(13042);
        return true;
    };
    struct Case {
        std::string name;
        bool ok;
        json value;
    };
    // The text after "plugin:" splits at the first bar: "plugin:echo|echo|more" hands "echo|more"
    // to the plugin, and "plugin:echo" with no bar hands it an empty command, hence the two
    // spaces. Names match exactly, so a trailing space or different case is unknown.
    const Case cases[] = {
        {"plugin:echo|echo", true, json{{"x", 1}}},
        {"plugin:echo|nope", false, "Command nope not found"},
        {"plugin:echo|echo|more", false, "Command echo|more not found"},
        {"plugin:echo", false, "Command  not found"},
        {"plugin:missing|echo", false, "plugin missing not found"},
        {"plugin:|echo", false, "plugin  not found"},
        {"plugin:echo|throw", false, "bad argument `path`"},
        {"get_server_port", true, 13042},
        {"get_server_port ", false, "Command get_server_port  not found"},
        {"Get_Server_Port", false, "Command Get_Server_Port not found"},
        {"echo", false, "Command echo not found"},
    };
    for (const auto& c : cases) {
        // Counting answers checks that every path, whether success, unknown name or thrown error,
        // responds exactly once.
        int answers = 0;
        shell::InvokeResponse answer;
        shell::Invocation invocation;
        invocation.arguments = json{{"x", 1}};
        invocation.respond = [&](shell::InvokeResponse response) {
            ++answers;
            answer = std::move(response);
        };
        shell::dispatch(c.name, std::move(invocation), plugins, application);
        ASSERT_EQ(answers, 1) << c.name;
        EXPECT_EQ(answer.ok, c.ok) << c.name;
        EXPECT_EQ(std::get<json>(answer.body), c.value) << c.name;
    }

    // Without an application handler every unprefixed name is unknown.
    shell::InvokeResponse answer;
    shell::Invocation invocation;
    invocation.respond = [&](shell::InvokeResponse response) { answer = std::move(response); };
    // A null application handler is allowed and makes every unprefixed name unknown.
    shell::dispatch("get_server_port", std::move(invocation), plugins, nullptr);
    EXPECT_EQ(std::get<json>(answer.body), "Command get_server_port not found");
}

}  // namespace
