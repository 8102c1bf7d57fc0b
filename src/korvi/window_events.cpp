/*
 * Releases the registry entry of a window's label when the window is destroyed; every other event
 * is ignored.
 */
#include "korvi/window_events.hpp"

#include "korvi/app_state.hpp"
#include "shell/app.hpp"

namespace korvi {

void on_window_event(shell::Window& window, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::Destroyed) return;
    window.app().state<AppState>()->release(window.label());
}

}  // namespace korvi
