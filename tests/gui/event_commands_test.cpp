#include <gtest/gtest.h>

#include "command_test_support.hpp"
#include "shell/event_plugin.hpp"

namespace {

using namespace commands_test;

json delivered(shell::Window& window) {
    return evaluate(window, "window.__BRIDGE_INTERNALS__.delivered");
}

TEST(EventCommands, EmitReachesListenersInOtherWindows) {
    REQUIRE_APP();
    auto sender = open_window(*app, "events-a");
    auto receiver = open_window(*app, "events-b");
    ASSERT_TRUE(sender && receiver);
    auto listen =
        call(*app, "event", "listen", {{"event", "korvi:ping"}, {"handler", 7}}, receiver);
    ASSERT_TRUE(listen && listen->ok) << listen->body;
    ASSERT_TRUE(listen->body.is_number_unsigned());
    const json id = listen->body;

    auto emit =
        call(*app, "event", "emit", {{"event", "korvi:ping"}, {"payload", {{"n", 1}}}}, sender);
    ASSERT_TRUE(emit && emit->ok);
    ASSERT_TRUE(pump_until([&] { return delivered(*receiver).size() == 1; }));
    EXPECT_EQ(delivered(*receiver)[0],
              (json{{"id", 7},
                    {"data", {{"event", "korvi:ping"}, {"id", id}, {"payload", {{"n", 1}}}}}}));

    // Aimed at the sender, the event passes the receiver by; aimed at it, it arrives.
    for (const char* target : {"events-a", "events-b"}) {
        auto to = call(*app, "event", "emit_to",
                       {{"target", {{"kind", "WebviewWindow"}, {"label", target}}},
                        {"event", "korvi:ping"},
                        {"payload", target}},
                       sender);
        ASSERT_TRUE(to && to->ok) << to->body;
    }
    ASSERT_TRUE(pump_until([&] { return delivered(*receiver).size() == 2; }));
    pump_for(100ms);
    json all = delivered(*receiver);
    ASSERT_EQ(all.size(), 2u) << all;
    EXPECT_EQ(all[1]["data"]["payload"], "events-b");
    EXPECT_EQ(delivered(*sender), json::array());  // it never listened

    // Another event name, a bad name and an unlisten.
    ASSERT_TRUE(call(*app, "event", "emit", {{"event", "korvi:other"}}, sender)->ok);
    auto bad = call(*app, "event", "emit", {{"event", "no spaces"}}, sender);
    EXPECT_FALSE(bad->ok);
    ASSERT_TRUE(
        call(*app, "event", "unlisten", {{"event", "korvi:ping"}, {"eventId", id}}, receiver)->ok);
    ASSERT_TRUE(call(*app, "event", "emit", {{"event", "korvi:ping"}}, sender)->ok);
    pump_for(200ms);
    EXPECT_EQ(delivered(*receiver).size(), 2u);

    close_window(sender);
    close_window(receiver);
}

TEST(EventCommands, LeavingThePageDropsItsListeners) {
    REQUIRE_APP();
    auto window = open_window(*app, "events-reload");
    ASSERT_TRUE(window);
    auto plugin = std::dynamic_pointer_cast<shell::EventPlugin>(app->plugin("event"));
    ASSERT_TRUE(plugin);
    auto count = [&] {
        return std::count_if(plugin->listeners().begin(), plugin->listeners().end(),
                             [](const auto& l) { return l.window == "events-reload"; });
    };
    ASSERT_TRUE(call(*app, "event", "listen", {{"event", "x"}, {"handler", 1}}, window)->ok);
    EXPECT_EQ(count(), 1);
    load(*window, "<body>next page</body>", "http://localhost:13042/next");
    EXPECT_EQ(count(), 0);
    close_window(window);
}

}  // namespace
