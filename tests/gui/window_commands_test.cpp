/*
 * Drives the window and webview commands against real GTK windows and WebKit web views, and checks
 * each answer against what GTK, WebKit and the pointer show. Each test opens its windows with
 * open_window, sends commands through call(app, plugin, command, arguments, window), and runs the
 * main loop with pump_until or pump_for until the window manager has caught up, then closes what
 * it opened. When window_manager_name() is "unknown", tests that need maximizing, focus or moving
 * skip or leave those checks out. Pointer drags run xdotool as a child process, after
 * settled_position has waited for the window to be framed and placed, so the end position can be
 * predicted as the start plus the pointer's offset. The drag-region test also counts the bridge's
 * scheme calls to tell whether a press reached the bridge.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "command_test_support.hpp"

namespace {

using namespace commands_test;

TEST(WindowCommands, QueriesDescribeTheRealWindow) {
    REQUIRE_APP();
    shell::WindowConfig config;
    config.title = "Query Title";
    config.inner_size = {420, 300};
    auto window = open_window(*app, "query", "<body></body>", config);
    auto other = open_window(*app, "query-other");
    ASSERT_TRUE(window && other);
    gtk_window_present(window->gtk_window());
    // Focus goes through the window manager, so the wait for the active window here and the
    // is_focused checks below run only when one was found.
    const bool managed = window_manager_name() != "unknown";
    if (managed) {
        ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(window->gtk_window()); }));
    }

    // Every query in this test goes to `window` and needs an ok answer; on failure it reports the
    // command and body and returns null json, so the comparison that follows fails instead of
    // crashing.
    auto ask = [&](const char* command, json args = json::object()) {
        auto answer = call(*app, "window", command, std::move(args), window);
        EXPECT_TRUE(answer && answer->ok) << command << ": " << (answer ? answer->body : "none");
        return answer ? answer->body : json();
    };
    EXPECT_EQ(ask("inner_size"), (json{{"width", 420}, {"height", 300}}));
    EXPECT_EQ(ask("title"), "Query Title");
    // The label argument sends the query to another window, and the answer is that window's title,
    // not the caller's; "query-other" was opened without a config, so it has the default title.
    EXPECT_EQ(ask("title", {{"label", "query-other"}}), "Korvi");
    EXPECT_EQ(ask("scale_factor"), 1.0);
    EXPECT_EQ(ask("is_visible"), true);
    EXPECT_EQ(ask("is_decorated"), true);
    EXPECT_EQ(ask("is_resizable"), true);
    EXPECT_EQ(ask("is_maximized"), false);
    EXPECT_EQ(ask("is_minimized"), false);
    if (managed) {
        EXPECT_EQ(ask("is_focused"), true);
        EXPECT_EQ(ask("is_focused", {{"label", "query-other"}}), false);
    }
    // The frame the window manager adds lies around the inner area.
    json inner = ask("inner_position");
    // A window manager's frame puts the outer corner up and to the left of the inner one, and the
    // outer size includes the frame, so it can only be at least the inner 420 by 300.
    json outer = ask("outer_position");
    json outer_size = ask("outer_size");
    EXPECT_LE(outer["x"].get<int>(), inner["x"].get<int>());
    EXPECT_LE(outer["y"].get<int>(), inner["y"].get<int>());
    EXPECT_GE(outer_size["width"].get<int>(), 420);
    EXPECT_GE(outer_size["height"].get<int>(), 300);

    // get_all_windows answers a JSON array of labels; std::find searches its elements directly, so
    // both labels must be there, in any order.
    json labels = ask("get_all_windows");
    EXPECT_NE(std::find(labels.begin(), labels.end(), "query"), labels.end()) << labels;
    EXPECT_NE(std::find(labels.begin(), labels.end(), "query-other"), labels.end()) << labels;

    json monitors = ask("available_monitors");
    ASSERT_FALSE(monitors.empty());
    EXPECT_GT(monitors[0]["size"]["width"].get<int>(), 0);
    // On this display the current monitor, the primary monitor and the one under point (1,1) must
    // all match the first listed monitor; only "size" is compared.
    EXPECT_EQ(ask("current_monitor")["size"], monitors[0]["size"]);
    EXPECT_EQ(ask("primary_monitor")["size"], monitors[0]["size"]);
    EXPECT_EQ(ask("monitor_from_point", {{"x", 1}, {"y", 1}})["size"], monitors[0]["size"]);
    // A point far to the left lies on no monitor, and the answer is then null rather than the
    // nearest monitor.
    EXPECT_EQ(ask("monitor_from_point", {{"x", -50000}, {"y", 1}}), nullptr);
    EXPECT_TRUE(ask("cursor_position").contains("x"));
    json theme = ask("theme");
    EXPECT_TRUE(theme == "light" || theme == "dark") << theme;

    // A label that names no window fails with an error body and does not fall back to the calling
    // window.
    auto missing = call(*app, "window", "title", {{"label", "nowhere"}}, window);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->body, "window `nowhere` not found");
    // A string where a number is expected still gets an answer, but with ok false.
    auto bad = call(*app, "window", "monitor_from_point", {{"x", "1"}, {"y", 1}}, window);
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->ok);
    // For an unknown command call returns nothing at all, which differs from the ok-false answers
    // above.
    EXPECT_FALSE(call(*app, "window", "close", json::object(), window));  // no such command

    // The web view fills the window: there is no menu bar in this application.
    auto size = call(*app, "webview", "webview_size", json::object(), window);
    ASSERT_TRUE(size && size->ok);
    EXPECT_EQ(size->body, (json{{"width", 420}, {"height", 300}}));
    auto position = call(*app, "webview", "webview_position", json::object(), window);
    EXPECT_EQ(position->body, (json{{"x", 0}, {"y", 0}}));
    // get_all_webviews lists objects; the window's own web view has the window's label as both
    // label and windowLabel.
    auto views = call(*app, "webview", "get_all_webviews", json::object(), window);
    EXPECT_NE(std::find(views->body.begin(), views->body.end(),
                        json{{"label", "query"}, {"windowLabel", "query"}}),
              views->body.end());

    close_window(window);
    close_window(other);
}

TEST(WindowCommands, ToggleMaximizeFlipsTheMaximizedState) {
    REQUIRE_APP();
    if (window_manager_name() == "unknown") {
        GTEST_SKIP() << "maximizing needs a window manager (openbox was not found)";
    }
    auto window = open_window(*app, "maximize");
    ASSERT_TRUE(window);
    GtkWindow* gtk = window->gtk_window();
    // Waits until the window is mapped before the first toggle, so that the window manager already
    // has the window.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)); }));
    // The first toggle maximizes and the second restores. The answer is null at once, while GTK's
    // maximized flag changes only when the window manager has acted, hence the wait before
    // is_maximized must agree.
    for (bool expected : {true, false}) {
        auto answer = call(*app, "window", "internal_toggle_maximize", json::object(), window);
        ASSERT_TRUE(answer && answer->ok);
        EXPECT_EQ(answer->body, nullptr);
        ASSERT_TRUE(pump_until([&] { return gtk_window_is_maximized(gtk) == expected; }))
            << "still " << !expected;
        EXPECT_EQ(call(*app, "window", "is_maximized", json::object(), window)->body, expected);
    }
    close_window(window);
}

// Runs xdotool with the arguments and waits for it.
bool xdotool(std::vector<std::string> args) {
    // Success needs the tool to start, exit normally and return status 0; a failed spawn, a
    // missing status or a signal all give false.
    auto tool = shell::ChildProcess::spawn({"xdotool", std::move(args), {}, true});
    if (!tool) return false;
    auto status = tool->wait();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Returns only the body of the inner_position query, an object with x and y.
json inner_position(shell::App& app, const std::shared_ptr<shell::Window>& window) {
    return call(app, "window", "inner_position", json::object(), window)->body;
}

// The window's inner position once the window manager has framed and placed it, or null.
json settled_position(shell::App& app, const std::shared_ptr<shell::Window>& window) {
    // An unmapped window has no place yet, so the wait ends with null if mapping never comes.
    if (!pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gtk_window())); })) {
        return nullptr;
    }
    json before = inner_position(app, window);
    // Each round waits 150ms and samples again. The place counts as settled once the inner
    // position has not changed since the last sample and the outer position differs from it, which
    // means the frame is in place. `before` always holds the previous sample.
    const bool settled = pump_until([&] {
        pump_for(150ms);
        json now = inner_position(app, window);
        const bool still =
            now == before &&
            call(app, "window", "outer_position", json::object(), window)->body != now;
        before = now;
        return still;
    });
    // A default json is null, which is what callers test for when the window never settled.
    return settled ? before : json();
}

TEST(WindowCommands, StartDraggingMovesTheWindowWithThePressedPointer) {
    REQUIRE_APP();
    if (window_manager_name() == "unknown") {
        GTEST_SKIP() << "a move-drag needs a window manager (openbox was not found)";
    }
    auto window = open_window(*app, "dragged");
    ASSERT_TRUE(window);
    const json before = settled_position(*app, window);
    ASSERT_FALSE(before.is_null()) << "the window manager did not place the window";
    // Pressing 40 pixels inside the inner corner puts the pointer on the page and not on the
    // frame.
    const int x = before["x"].get<int>() + 40;
    const int y = before["y"].get<int>() + 40;
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
    // The button is held before start_dragging is sent, because the move-drag takes over a press
    // that is already down.
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    pump_for(100ms);
    auto answer = call(*app, "window", "start_dragging", json::object(), window);
    ASSERT_TRUE(answer && answer->ok) << answer->body;
    EXPECT_EQ(answer->body, nullptr);
    pump_for(200ms);
    // The window should follow the pointer's whole offset from the press point, 100 and 80: from
    // an inner position of (200, 150) the expected end is (300, 230).
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x + 60), std::to_string(y + 30)}));
    pump_for(100ms);
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x + 100), std::to_string(y + 80)}));
    pump_for(100ms);
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    const json expected{{"x", before["x"].get<int>() + 100}, {"y", before["y"].get<int>() + 80}};
    EXPECT_TRUE(pump_until([&] { return inner_position(*app, window) == expected; }, 3s))
        << "from " << before << " to " << inner_position(*app, window);
    close_window(window);
}

TEST(WindowCommands, DevtoolsToggleOpensAndClosesTheInspector) {
    REQUIRE_APP();
    auto window = open_window(*app, "devtools");
    ASSERT_TRUE(window);
    // The inspector object stays the same throughout; whether it is shown is read from whether it
    // has a web view of its own.
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(window->web_view());
    // Two toggles in turn: the first must show the inspector and the second must hide it again.
    for (bool shown : {true, false}) {
        auto answer = call(*app, "webview", "internal_toggle_devtools", json::object(), window);
        ASSERT_TRUE(answer && answer->ok);
        EXPECT_TRUE(pump_until(
            [&] { return (webkit_web_inspector_get_web_view(inspector) != nullptr) == shown; }));
    }
    EXPECT_TRUE(webkit_settings_get_enable_developer_extras(
        webkit_web_view_get_settings(window->web_view())));
    close_window(window);
}

// The drag-region script, through the bridge and the capability table to the window facility, in
// a page served over http and in a page of the application scheme.
TEST(DragRegionScript, PressesOnMarkedElementsCallTheWindowCommands) {
    // Uses the attribute with no value, with an empty value, with "true" and with "false", plus an
    // element without it and a child inside a region, so each case of how the script reads the
    // attribute is covered.
    REQUIRE_APP();
    if (window_manager_name() == "unknown") {
        GTEST_SKIP() << "moving and maximizing need a window manager (openbox was not found)";
    }
    const std::string page = R"(<body style="margin: 0">
        <div id="region" data-bridge-drag-region style="height: 100px"><span id="inside">t</span></div>
        <div id="empty" data-bridge-drag-region="">x</div>
        <div id="yes" data-bridge-drag-region="true">x</div>
        <div id="off" data-bridge-drag-region="false">x</div>
        <div id="plain">x</div></body>)";
    auto window = open_window(*app, "korvi-drag", page);
    ASSERT_TRUE(window);
    GtkWindow* gtk = window->gtk_window();
    // A reference, so every later read sees the bridge's current scheme_calls.
    const auto& counters = app->bridge().counters();

    // A held press on the region moves the window with the pointer.
    const json before = settled_position(*app, window);
    ASSERT_FALSE(before.is_null()) << "the window manager did not place the window";
    const int x = before["x"].get<int>() + 40;
    const int y = before["y"].get<int>() + 40;
    // The real press on the region must cost exactly one scheme call, the move request, before the
    // pointer starts moving.
    const auto calls_before = counters.scheme_calls;
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    EXPECT_TRUE(pump_until([&] { return counters.scheme_calls == calls_before + 1; }, 5s));
    pump_for(200ms);
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x + 50), std::to_string(y + 20)}));
    pump_for(100ms);
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x + 90), std::to_string(y + 70)}));
    pump_for(100ms);
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    // The window's inner position must move by the pointer's total offset, (90, 70).
    const json moved{{"x", before["x"].get<int>() + 90}, {"y", before["y"].get<int>() + 70}};
    EXPECT_TRUE(pump_until([&] { return inner_position(*app, window) == moved; }, 3s))
        << "from " << before << " to " << inner_position(*app, window);

    // Presses made by script: a double press toggles maximizing; the others are left alone and
    // never reach the bridge. (A single press would begin a move with no button held.)
    struct Case {
        // The id of the element that gets the press.
        const char* element;
        // The DOM MouseEvent button: 0 primary, 1 middle, 2 secondary.
        int button;
        // The DOM click count carried in the event's detail.
        int detail;
        // Whether the press should toggle maximizing, and so also be prevented and kept from other
        // listeners.
        bool toggles;
    };
    const Case cases[] = {
        {"region", 0, 2, true},  {"empty", 0, 2, true},
        {"yes", 0, 2, true},     {"region", 0, 3, false},  // a triple click
        {"region", 0, 0, false}, {"region", 1, 1, false},  // middle button
        {"region", 2, 2, false},                           // secondary button
        {"inside", 0, 2, false},                           // only the pressed element itself counts
        {"off", 0, 2, false},    {"plain", 0, 2, false},
    };
    // The same cases run on a page served over http and on a page of the application scheme. The
    // page is reloaded only when the window is not already at that base, so the first base may
    // reuse the page the window was opened with.
    for (const char* base : {"http://localhost:13042/", "frontend://localhost/"}) {
        if (window->url() != base) load(*window, page, base);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << base << " " << c.element << " button " << c.button
                                            << " detail " << c.detail);
            // Both values are read again for each case, because every case that toggles leaves the
            // window in the other state for the next one.
            const bool maximized = gtk_window_is_maximized(gtk);
            const auto calls = counters.scheme_calls;
            // The script sends a synthetic mousedown to the element and listens on document only
            // while doing so. It returns whether the default action was prevented and whether the
            // event got to a later listener. The doubled braces are fmt escapes for literal
            // braces.
            json seen = evaluate(*window, fmt::format(R"((function () {{
                var later = false;
                var listener = function () {{ later = true; }};
                document.addEventListener('mousedown', listener);
                var press = new MouseEvent('mousedown',
                    {{ button: {}, detail: {}, bubbles: true, cancelable: true }});
                document.getElementById('{}').dispatchEvent(press);
                document.removeEventListener('mousedown', listener);
                return {{ prevented: press.defaultPrevented, later: later }};
            }})())",
                                                      c.button, c.detail, c.element));
            // Taken over: no default action and no further listener.
            EXPECT_EQ(seen, (json{{"prevented", c.toggles}, {"later", !c.toggles}}));
            // A toggling case must add exactly one scheme call and flip GTK's maximized flag.
            if (c.toggles) {
                EXPECT_TRUE(pump_until([&] { return counters.scheme_calls == calls + 1; }));
                EXPECT_TRUE(pump_until([&] { return gtk_window_is_maximized(gtk) != maximized; }))
                    << "still " << (maximized ? "maximized" : "not maximized");
            } else {
                // A call the press made would have been sent before this one.
                EXPECT_EQ(page_call(*window, "plugin:window|is_maximized"),
                          (json{{"ok", true}, {"value", maximized}}));
                // The only added call is the page_call itself, so the press sent nothing.
                EXPECT_EQ(counters.scheme_calls, calls + 1);
            }
        }
    }
    close_window(window);
}

}  // namespace
