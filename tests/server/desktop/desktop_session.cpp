/*
 * Implements DesktopSession. Construction starts a private dbus-daemon (except for Bus::None)
 * whose environment points at the session's own X display, and reads the bus address it prints
 * through a pipe. Destruction stops that daemon. The wait helpers look at the display's windows at
 * most every 100 ms while spin_until runs the main context, and press and choose_in_dialog drive a
 * dialog with xdotool, step by step as a person would.
 */
#include "desktop_session.hpp"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "report_service.hpp"

// The process environment, copied below into the daemon's environment.
extern char** environ;

namespace korvi_server::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A session bus that can start nothing: the desktop has no portal.
constexpr const char* kBareBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

// All three must be present: the portal service, its GTK backend, and the file that declares that
// backend.
bool real_portal_installed() {
    return fs::exists("/usr/libexec/xdg-desktop-portal") &&
           fs::exists("/usr/libexec/xdg-desktop-portal-gtk") &&
           fs::exists("/usr/share/xdg-desktop-portal/portals/gtk.portal");
}

DesktopSession::DesktopSession(Bus bus) {
    // With Bus::None no daemon is started: bus_ stays -1 and bus_address_ stays empty.
    if (bus == Bus::None) return;
    std::vector<std::string> argv = {"dbus-daemon", "--nofork", "--print-address=3"};
    if (bus == Bus::WithPortal) {
        // --session uses the system's session bus configuration, which can start the installed
        // portal services. The other case writes a bare configuration into the scratch folder, so
        // the bus has no portal to start.
        argv.push_back("--session");
    } else {
        fs::path config = scratch_.path() / "bus.conf";
        std::ofstream(config) << kBareBusConfig;
        argv.push_back("--config-file=" + config.string());
    }
    // What the services the bus starts see: this display, and a GNOME desktop, which is what
    // xdg-desktop-portal-gtk serves.
    std::vector<std::string> env;
    // Variables naming a display, desktop, bus or Wayland are dropped from the copy, so that
    // services started by the bus see only this session's settings added below.
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.starts_with("DISPLAY=") || entry.starts_with("XDG_CURRENT_DESKTOP=") ||
            entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("WAYLAND_")) {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("DISPLAY=" + display_.name());
    env.push_back("XDG_CURRENT_DESKTOP=gnome");
    env.push_back("GTK_A11Y=none");
    env.push_back("NO_AT_BRIDGE=1");

    int address[2];
    if (pipe(address) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // --print-address=3 makes the daemon write its address to descriptor 3, so the pipe's write
    // end is duplicated onto 3 in the child.
    posix_spawn_file_actions_adddup2(&actions, address[1], 3);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int spawned = posix_spawnp(&bus_, "dbus-daemon", &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end. If the daemon dies without printing, read then
    // returns 0 instead of blocking forever.
    close(address[1]);
    char c;
    while (spawned == 0 && read(address[0], &c, 1) == 1 && c != '\n') bus_address_ += c;
    close(address[0]);
    // A failed spawn or an empty address throws, so no session ever exists without its bus.
    if (spawned != 0 || bus_address_.empty()) throw std::runtime_error("dbus-daemon did not start");
}

DesktopSession::~DesktopSession() {
    // bus_ is positive only after a successful spawn, so Bus::None and failed starts skip the
    // kill.
    if (bus_ > 0) {
        // The services it started end with it: they lose their bus.
        kill(bus_, SIGTERM);
        int status;
        // Waiting reaps the daemon, so it does not linger as a zombie after the session ends.
        waitpid(bus_, &status, 0);
    }
}

std::optional<std::string> DesktopSession::wait_for_dialog(std::chrono::milliseconds limit) {
    std::optional<std::string> found;
    // Starting one second in the past makes the first call look at the windows at once.
    auto last_look = std::chrono::steady_clock::now() - 1s;
    spin_until(
        [&] {
            // Calls within 100 ms of the last look return false without looking, which limits how
            // often the window list is read while spin_until loops.
            if (std::chrono::steady_clock::now() - last_look < 100ms) return false;
            last_look = std::chrono::steady_clock::now();
            auto ids = display_.windows_named(kDialogTitle);
            // When several windows match, the first id in the list is returned.
            if (!ids.empty()) found = ids.front();
            return found.has_value();
        },
        limit);
    return found;
}

bool DesktopSession::wait_for_no_dialog(std::chrono::milliseconds limit) {
    auto last_look = std::chrono::steady_clock::now() - 1s;
    return spin_until(
        [&] {
            if (std::chrono::steady_clock::now() - last_look < 100ms) return false;
            last_look = std::chrono::steady_clock::now();
            return display_.windows_named(kDialogTitle).empty();
        },
        limit);
}

void DesktopSession::press(const std::string& window, const std::string& key) {
    // --sync waits until the window is really active, so the key that follows goes to the dialog
    // and not to whichever window had focus.
    display_.run({"xdotool", "windowactivate", "--sync", window});
    display_.run({"xdotool", "key", "--clearmodifiers", key});
}

void DesktopSession::choose_in_dialog(const std::string& window, const std::string& folder) {
    // GTK's dialog may open in its "Recent" view (the portal's does), where a typed folder cannot
    // be confirmed: go to the home folder first, as a person would.
    press(window, "alt+Home");
    // Fixed pauses give the dialog time to react to each key before the next one. The pause before
    // Return is longer so typed completion can settle.
    std::this_thread::sleep_for(300ms);
    press(window, "ctrl+l");
    std::this_thread::sleep_for(300ms);
    // Types the folder path with 20 ms between keystrokes.
    display_.run({"xdotool", "type", "--delay", "20", folder});
    // Let the location field finish completing what was typed before confirming.
    std::this_thread::sleep_for(500ms);
    display_.run({"xdotool", "key", "Return"});
}

}  // namespace korvi_server::testing
