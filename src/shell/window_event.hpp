// Events of a window, delivered to the application's window-event handler.
#pragma once

namespace shell {

enum class WindowEvent {
    Resized,
    Moved,
    CloseRequested,
    Destroyed,
    Focused,
    Unfocused,
    ScaleFactorChanged,
    ThemeChanged,
};

}  // namespace shell
