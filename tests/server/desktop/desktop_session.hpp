// A private desktop session for the folder dialog tests: an X display with a window manager,
// optionally a session bus of its own (with or without the XDG desktop portal), and the keys a
// person presses in a GTK folder dialog.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "harness.hpp"

namespace korvi_server::testing {

// Whether the real xdg-desktop-portal with its GTK file chooser is installed.
bool real_portal_installed();

class DesktopSession {
  public:
    enum class Bus { None, WithPortal, WithoutPortal };
    explicit DesktopSession(Bus bus);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const korvi::testing::XDisplay& display() const { return display_; }
    const std::string& bus_address() const { return bus_address_; }

    // Waits for a visible window with this exact title, running the main context meanwhile.
    std::optional<std::string> wait_for_dialog(std::chrono::milliseconds limit);
    // Waits until no such window is left, running the main context meanwhile.
    bool wait_for_no_dialog(std::chrono::milliseconds limit);
    // Types a folder path into the dialog's location field and confirms it.
    void choose_in_dialog(const std::string& window, const std::string& folder);
    void press(const std::string& window, const std::string& key);

  private:
    korvi::testing::XDisplay display_{true};
    korvi::testing::TempDir scratch_;
    pid_t bus_ = -1;
    std::string bus_address_;
};

inline constexpr const char* kDialogTitle = "^Choose a notes folder$";

}  // namespace korvi_server::testing
