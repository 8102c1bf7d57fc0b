// What the folder chooser can use on this desktop: a session bus (where the desktop portal may
// be), a display (for our own dialog), and where our own dialog program is.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/settings.hpp"

namespace korvi_server {

// Our own dialog program, installed beside korvi-server.
inline constexpr const char* kFolderChooserProgram = "korvi-folder-chooser";

struct ChooserSetup {
    std::optional<std::string> session_bus;  // a D-Bus address
    bool display = false;                    // an X11 or Wayland display to show a dialog on
    std::filesystem::path helper;            // korvi-folder-chooser
    // How long the portal may take to say whether it has a file chooser (it may be started for
    // the question).
    std::chrono::milliseconds portal_timeout = std::chrono::seconds(10);
};

// The session bus is DBUS_SESSION_BUS_ADDRESS when set and not empty, else the socket
// $XDG_RUNTIME_DIR/bus when there is one (where systemd and dbus-user-session put it); nothing
// is started to find one. A display is DISPLAY or WAYLAND_DISPLAY set and not empty.
ChooserSetup chooser_setup(const Lookup& env, const std::filesystem::path& program_folder,
                           const std::function<bool(const std::filesystem::path&)>& is_socket);

// The same for this process: its environment and the folder of /proc/self/exe.
ChooserSetup chooser_setup_from_process();

}  // namespace korvi_server
