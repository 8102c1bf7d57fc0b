// What Korvi does with window events: a destroyed window gives up its server.
#pragma once

#include "shell/window.hpp"
#include "shell/window_event.hpp"

namespace korvi {

void on_window_event(shell::Window& window, const shell::WindowEvent& event);

}  // namespace korvi
