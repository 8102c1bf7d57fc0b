/*
 * Answers the page commands that the shell passes in. Each recognised command is resolved or
 * rejected exactly once, and an unrecognised one is handed back untouched by returning false. The
 * port and window operations read and change the AppState registry of the window's application.
 */
#include "korvi/page_commands.hpp"

#include "korvi/app_state.hpp"
#include "korvi/window_factory.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace korvi {

namespace {

// A call that arrives without its window cannot reach the event loop.
constexpr const char* kUnreachable = "runtime error: failed to send message to the webview";

void answer(const shell::Invocation& call, const shell::Status& status) {
    // A successful status resolves the call with null; a failure rejects it with the error text.
    if (status) {
        call.resolve(nullptr);
    } else {
        call.reject(status.error());
    }
}

}  // namespace

bool handle_page_command(shell::Invocation& call) {
    const std::string& name = call.command;
    if (name == "get_server_port") {
        // The default port is the answer both when the call has no window and when its window has
        // no registry entry.
        std::uint16_t port = kDefaultServerPort;
        if (call.window) {
            auto state = call.window->app().state<AppState>();
            port = state->port_of(call.window->label()).value_or(kDefaultServerPort);
        }
        call.resolve(port);
        return true;
    }
    if (name == "open_new_window") {
        // Without a window there is no application to reach, so the call is rejected with the
        // fixed message.
        if (!call.window) {
            call.reject(kUnreachable);
            return true;
        }
        shell::App& app = call.window->app();
        answer(call, open_new_window(app, *app.state<AppState>()));
        return true;
    }
    if (name == "start_drag") {
        // The ternary turns a missing window into the same rejection message that open_new_window
        // uses.
        answer(call, call.window ? call.window->start_dragging() : shell::Error{kUnreachable});
        return true;
    }
    return false;
}

}  // namespace korvi
