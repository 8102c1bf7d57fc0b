// Events of a window, delivered to the application's window-event handler.
#pragma once

#include <filesystem>
#include <vector>

namespace shell {

struct WindowEvent {
    enum class Kind {
        Resized,
        Moved,
        CloseRequested,
        Destroyed,
        Focused,
        Unfocused,
        ScaleFactorChanged,
        ThemeChanged,
        DragDrop,
    };

    Kind kind;
    // DragDrop: the files dropped on the window, and where, in the web view's own coordinates.
    std::vector<std::filesystem::path> paths = {};
    int x = 0;
    int y = 0;
};

}  // namespace shell
