// What the platform-command tests share: one shell application with a stand-in bridge in every
// page, a window manager on the test display, and synchronous calls into the event loop.
#pragma once

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shell/app.hpp"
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
inline const json kServerScope = {
    {"args", true}, {"cmd", "binaries/korvi-server"}, {"name", "korvi-server"}, {"sidecar", true}};

// Stands in for the page bridge: records every call and every callback the shell runs.
inline constexpr const char* kBridgeStandIn = R"JS(
window.__BRIDGE_INTERNALS__ = window.__BRIDGE_INTERNALS__ || {};
(function (b) {
  b.calls = [];
  b.delivered = [];
  b.invoke = function (cmd, args) {
    b.calls.push({ cmd: cmd, args: args === undefined ? null : args });
    return Promise.resolve(null);
  };
  b.runCallback = function (id, data) { b.delivered.push({ id: id, data: data }); };
  var next = 1;
  b.transformCallback = function () { return next++; };
  b.unregisterCallback = function () {};
})(window.__BRIDGE_INTERNALS__);
)JS";

// Iterates the default main context until done() holds or the time is up.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        if (done()) break;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
}

inline std::string window_manager_name() {
    return gdk_x11_screen_get_window_manager_name(gdk_screen_get_default());
}

// The application shared by every test of this program, or nullptr without a display.
inline shell::App* test_app() {
    static std::unique_ptr<shell::App> app;
    static bool tried = false;
    if (tried) return app.get();
    tried = true;
    shell::Context context;
    context.config.identity = {"Korvi Test", "0.1.0", "example.korvi.test"};
    context.config.package.package_name = package_name();
    context.config.shell.open = true;
    context.capabilities.command_scopes[1] = shell::ScopeValues{{kServerScope}, {}};
    auto built = shell::AppBuilder()
                     .plugin(std::make_shared<shell::ShellPlugin>())
                     .build(std::move(context));
    if (!built) return nullptr;
    app = std::move(*built);
    shell::App& shell_app = *app;
    app->add_web_view_hook([&shell_app](shell::App&, shell::Window&,
                                        WebKitUserContentManager* content) {
        std::string scripts = kBridgeStandIn;
        for (const char* name : {"window", "shell", "event"}) {
            scripts += shell_app.plugin(name) ? shell_app.plugin(name)->page_script() : "";
        }
        WebKitUserScript* script =
            webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    });
    // Focus, maximizing and frames need a window manager; bare Xvfb has none.
    if (window_manager_name() == "unknown") {
        static std::optional<shell::ChildProcess> openbox;
        if (auto started = shell::ChildProcess::spawn({"openbox", {"--sm-disable"}, {}, true})) {
            openbox.emplace(std::move(*started));
            pump_until([] { return window_manager_name() != "unknown"; }, 5s);
        }
    }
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

// Shows `html` in the window as if served from `base` and waits until it has loaded.
inline void load(shell::Window& window, const std::string& html,
                 const std::string& base = "http://localhost:13042/") {
    webkit_web_view_load_html(window.web_view(), html.c_str(), base.c_str());
    ASSERT_TRUE(pump_until(
        [&] { return !webkit_web_view_is_loading(window.web_view()) && window.url() == base; }));
    ASSERT_TRUE(pump_until([&] {
        return evaluate(window,
                        "document.readyState === 'complete' && "
                        "Array.isArray(window.__BRIDGE_INTERNALS__.calls)") == true;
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
