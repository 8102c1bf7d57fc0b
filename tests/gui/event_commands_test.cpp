/*
 * Tests the event facility end to end. Pages in two windows emit and listen through the bridge's
 * event script, while the test reads the EventPlugin's listener list directly. The first test
 * follows one listener through registration, a broadcast, targeted emits, a rejected name and
 * unlisten. The second shows that loading a new page in a window removes the listeners that window
 * held.
 */
#include <gtest/gtest.h>

#include "command_test_support.hpp"
#include "shell/event_plugin.hpp"

namespace {

using namespace commands_test;

// Events between pages: each page uses the event script, which calls the bridge.
TEST(EventCommands, EmitReachesListenersInOtherWindows) {
    REQUIRE_APP();
    auto sender = open_window(*app, "korvi-events-a");
    auto receiver = open_window(*app, "korvi-events-b");
    ASSERT_TRUE(sender && receiver);
    auto plugin = std::dynamic_pointer_cast<shell::EventPlugin>(app->plugin("event"));
    ASSERT_TRUE(plugin);
    const json ok_null = {{"ok", true}, {"value", nullptr}};

    ASSERT_EQ(run(*receiver, R"(
        window.heard = [];
        window.stopHearing =
            await window.__BRIDGE_EVENTS__.listen('korvi:ping', (m) => window.heard.push(m));
        return typeof window.stopHearing;)"),
              (json{{"ok", true}, {"value", "function"}}));
    // Exactly one listener exists once listen resolves; its id is read here because each delivered
    // message carries it.
    ASSERT_EQ(plugin->listeners().size(), 1u);
    const std::uint64_t id = plugin->listeners()[0].id;
    EXPECT_EQ(plugin->listeners()[0].window, "korvi-events-b");
    auto heard = [&] { return evaluate(*receiver, "window.heard"); };

    EXPECT_EQ(run(*sender, "return await window.__BRIDGE_EVENTS__.emit('korvi:ping', {n: 1});"),
              ok_null);
    ASSERT_TRUE(pump_until([&] { return heard().size() == 1; }));
    // A delivered message wraps the payload together with the event name and the listener's id.
    EXPECT_EQ(heard()[0], (json{{"event", "korvi:ping"}, {"id", id}, {"payload", {{"n", 1}}}}));

    // Aimed at the sender, the event passes the receiver by; aimed at it, it arrives.
    for (const char* target : {"korvi-events-a", "korvi-events-b"}) {
        // {0} fills both the target label and the payload string; the doubled braces are fmt
        // escapes that leave a plain object literal.
        EXPECT_EQ(run(*sender, fmt::format("return await window.__BRIDGE_EVENTS__.emitTo("
                                           "{{kind: 'WebviewWindow', label: '{0}'}}, "
                                           "'korvi:ping', '{0}');",
                                           target)),
                  ok_null);
    }
    ASSERT_TRUE(pump_until([&] { return heard().size() == 2; }));
    // After the expected second message, a short wait gives the emit aimed at the sender time to
    // arrive here, so the size check can catch a stray delivery.
    pump_for(100ms);
    ASSERT_EQ(heard().size(), 2u) << heard();
    EXPECT_EQ(heard()[1]["payload"], "korvi-events-b");
    // The sender never set window.heard, and an undefined script value reads back as JSON null.
    EXPECT_EQ(evaluate(*sender, "window.heard"), nullptr);  // it never listened

    // Another event name, a bad name, then the listener stops.
    EXPECT_EQ(run(*sender, "return await window.__BRIDGE_EVENTS__.emit('korvi:other');"), ok_null);
    // An event name containing a space is refused, and run() reports the rejection as ok false.
    json bad = run(*sender, "return await window.__BRIDGE_EVENTS__.emit('no spaces');");
    EXPECT_EQ(bad["ok"], false) << bad;
    EXPECT_EQ(run(*receiver, "return await window.stopHearing();"), ok_null);
    EXPECT_TRUE(plugin->listeners().empty());
    EXPECT_EQ(run(*sender, "return await window.__BRIDGE_EVENTS__.emit('korvi:ping');"), ok_null);
    // The wait gives any delivery to the removed listener time to appear before the count is
    // checked again.
    pump_for(200ms);
    EXPECT_EQ(heard().size(), 2u);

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
    // Registers through the plugin directly rather than the page's event script, with a bare
    // handler number.
    ASSERT_TRUE(call(*app, "event", "listen", {{"event", "x"}, {"handler", 1}}, window)->ok);
    EXPECT_EQ(count(), 1);
    // The count drops to zero once load() sees the new URL, so navigation alone removes the
    // listeners, with no unlisten call.
    load(*window, "<body>next page</body>", "http://localhost:13042/next");
    EXPECT_EQ(count(), 0);
    close_window(window);
}

}  // namespace
