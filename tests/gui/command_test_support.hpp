// What the platform-command tests share: one shell application with the page bridge and the
// application's capability table, a window manager of its own, synchronous calls into the event
// loop, and calls from a page through the bridge.
#pragma once

#include "page_calls.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "harness.hpp"
#include "korvi/generated.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/child_process.hpp"
#include "shell/shell_plugin.hpp"

// From gdk/gdkx.h, whose X11 macros (Status, None) would clash with the shell's names.
extern "C" const gchar* gdk_x11_screen_get_window_manager_name(GdkScreen* screen);

namespace commands_test {

using nlohmann::json;
using namespace std::chrono_literals;

// Each test process has a resource folder of its own: tests run in parallel and clean up after
// themselves.
inline const std::string& package_name() {
    static const std::string name = "korvi-commands-test-" + std::to_string(getpid());
    return name;
}

using korvi::testing::pump_until;

inline void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
}

inline std::string window_manager_name() {
    return gdk_x11_screen_get_window_manager_name(gdk_screen_get_default());
}

// Starts openbox for this process, taking over from any window manager on the display: one that
// another test process started dies with that process, perhaps only after this one has looked.
// Done once the display names a new window manager.
inline void start_window_manager() {
    static std::optional<shell::ChildProcess> openbox;
    auto check_window = [] {
        return korvi::testing::run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    };
    const std::string before = check_window();
    auto started = shell::ChildProcess::spawn({"openbox", {"--replace", "--sm-disable"}, {}, true});
    if (!started) return;
    openbox.emplace(std::move(*started));
    pump_until(
        [&] {
            const std::string now = check_window();
            return now != before && now.find("window id") != std::string::npos;
        },
        10s);
}

// The application shared by every test of this program, or nullptr without a display. Windows
// labelled "main" or "korvi-..." may call what the application's capability table grants.
inline shell::App* test_app() {
    static std::unique_ptr<shell::App> app;
    static bool tried = false;
    if (tried) return app.get();
    tried = true;
    if (std::getenv("DISPLAY") == nullptr) return nullptr;
    shell::Context context;
    context.config.identity = {"Korvi Test", "0.1.0", "example.korvi.test"};
    context.config.package.package_name = package_name();
    context.config.shell.open = true;
    context.capabilities = korvi::generated::capabilities();
    auto built = shell::AppBuilder()
                     .plugin(std::make_shared<shell::ShellPlugin>())
                     .build(std::move(context));
    if (!built) return nullptr;
    app = std::move(*built);
    // Focus, maximizing and frames need a window manager.
    start_window_manager();
    // A hidden window that stays: the shell leaves its main loop when the last window is gone.
    shell::WindowConfig keeper;
    keeper.label = "keeper";
    keeper.url = "about:blank";
    keeper.visible = false;
    if (!app->create_window(keeper)) return nullptr;
    return app.get();
}

#define REQUIRE_APP()                                                        \
    shell::App* app = ::commands_test::test_app();                           \
    if (app == nullptr) GTEST_SKIP() << "no display: run under xvfb-run -a"; \
    (void)app

struct Answer {
    bool ok = false;
    json body;  // JSON answers
    std::vector<std::uint8_t> bytes;
};

// Calls a platform command as the bridge would and waits for its answer.
inline std::optional<Answer> call(shell::App& app, std::string_view facility, std::string command,
                                  json args, std::shared_ptr<shell::Window> window = nullptr,
                                  std::vector<shell::CommandGrant> grants = {}) {
    auto answer = std::make_shared<std::optional<Answer>>();
    shell::Invocation invocation;
    invocation.command = std::move(command);
    invocation.window = std::move(window);
    invocation.arguments = std::move(args);
    invocation.grants = std::move(grants);
    invocation.respond = [answer](shell::InvokeResponse response) {
        Answer a{response.ok, nullptr, {}};
        if (auto* body = std::get_if<json>(&response.body)) {
            a.body = *body;
        } else {
            a.bytes = std::get<std::vector<std::uint8_t>>(response.body);
        }
        *answer = std::move(a);
    };
    auto plugin = app.plugin(facility);
    if (!plugin || !plugin->handle(invocation)) return std::nullopt;
    EXPECT_TRUE(pump_until([&] { return answer->has_value(); })) << "no answer";
    return *answer;
}

// The value of a script expression in the window's page, as JSON.
inline json evaluate(shell::Window& window, const std::string& script) {
    struct State {
        bool done = false;
        json value;
    } state;
    webkit_web_view_evaluate_javascript(
        window.web_view(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* state = static_cast<State*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                state->value = json{{"scriptError", error != nullptr ? error->message : "?"}};
                if (error != nullptr) g_error_free(error);
            } else {
                char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                state->value = text != nullptr ? json::parse(text) : json(nullptr);
                g_free(text);
                g_object_unref(value);
            }
            state->done = true;
        },
        &state);
    EXPECT_TRUE(pump_until([&] { return state.done; })) << "script did not finish: " << script;
    return state.value;
}

// Runs the body of an async function in the window's page: {"ok": true, "value": <returned>}, or
// {"ok": false, "value": <thrown>}.
inline json run(shell::Window& window, const std::string& body) {
    const std::string wrapped =
        "try { const value = await (async () => {" + body +
        "})(); return JSON.stringify({ok: true, value: value ?? null}); }"
        " catch (failure) { return JSON.stringify({ok: false, value: "
        "failure instanceof Error ? 'Error: ' + failure.message : failure}); }";
    auto outcome = korvi::testing::call_async_function(window.web_view(), wrapped);
    EXPECT_TRUE(outcome.finished) << "script did not finish: " << body;
    if (!outcome.ok) return json{{"ok", false}, {"value", outcome.text}};
    return json::parse(outcome.text, nullptr, false);
}

// A call from the window's page through the bridge, as run() answers it.
inline json page_call(shell::Window& window, std::string_view command,
                      const json& args = json::object()) {
    return run(window, fmt::format("return await window.__BRIDGE_INTERNALS__.invoke({}, {});",
                                   json(command).dump(), args.dump()));
}

// Shows `html` in the window as if served from `base` and waits until it has loaded.
inline void load(shell::Window& window, const std::string& html,
                 const std::string& base = "http://localhost:13042/") {
    webkit_web_view_load_html(window.web_view(), html.c_str(), base.c_str());
    ASSERT_TRUE(pump_until(
        [&] { return !webkit_web_view_is_loading(window.web_view()) && window.url() == base; }));
    ASSERT_TRUE(pump_until([&] {
        return evaluate(window,
                        "document.readyState === 'complete' && "
                        "typeof window.__BRIDGE_INTERNALS__.invoke === 'function'") == true;
    }));
}

// A fresh window with a test page; the label must be new to this run.
inline std::shared_ptr<shell::Window> open_window(shell::App& app, const std::string& label,
                                                  const std::string& html = "<body></body>",
                                                  shell::WindowConfig config = {}) {
    config.label = label;
    config.url = "about:blank";
    auto window = app.create_window(config);
    EXPECT_TRUE(window) << window.error();
    if (!window) return nullptr;
    load(**window, html);
    return *window;
}

inline void close_window(const std::shared_ptr<shell::Window>& window) {
    if (window && window->alive()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
    pump_for(50ms);
}

}  // namespace commands_test
