// Waiting on the main loop and running scripts in a real page, for tests that hold windows.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace korvi::testing {

// Iterates the default main context until done() holds or the time is up; returns done().
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    // A periodic wake-up, so the blocking iteration notices the deadline.
    const guint wake = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(wake);
    return done();
}

// Starts a load with start() (none when one has started already) and waits until it finishes.
inline bool wait_for_load(WebKitWebView* web_view, const std::function<void()>& start,
                          std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    bool finished = false;
    const gulong handler =
        g_signal_connect(web_view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, bool* finished) {
                             if (event == WEBKIT_LOAD_FINISHED) *finished = true;
                         }),
                         &finished);
    if (start) start();
    pump_until([&] { return finished; }, limit);
    g_signal_handler_disconnect(web_view, handler);
    return finished;
}

struct ScriptOutcome {
    bool finished = false;  // false when the time ran out
    bool ok = false;        // false when the script threw or could not run
    std::string text;       // the returned value as a string, or the error's message
};

// Runs the body of an async function in the page and waits for its result.
inline ScriptOutcome call_async_function(
    WebKitWebView* web_view, const std::string& body,
    std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    // Shared with the callback, which may come after the time has run out.
    auto outcome = std::make_shared<ScriptOutcome>();
    webkit_web_view_call_async_javascript_function(
        web_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<ScriptOutcome>> holder(
                static_cast<std::shared_ptr<ScriptOutcome>*>(data));
            ScriptOutcome& outcome = **holder;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value != nullptr) {
                char* text = jsc_value_to_string(value);
                outcome.text = text;
                outcome.ok = true;
                g_free(text);
                g_object_unref(value);
            } else {
                outcome.text = error != nullptr ? error->message : "unknown script error";
                if (error != nullptr) g_error_free(error);
            }
            outcome.finished = true;
        },
        new std::shared_ptr<ScriptOutcome>(outcome));
    pump_until([&] { return outcome->finished; }, limit);
    return *outcome;
}

}  // namespace korvi::testing
