/*
 * Tests chooser_setup, which derives the session bus address, whether a display exists and the
 * folder-chooser helper's path from an environment lookup, a binaries folder and a file-exists
 * check. It also tests chooser_setup_from_process, which takes these from the running process.
 * Each case feeds a fake environment and a fake exists check, so no real bus or display is needed.
 */
#include "desktop/chooser_setup.hpp"

#include <gtest/gtest.h>

#include <map>

namespace korvi_server {
namespace {

TEST(ChooserSetup, FindsTheBusTheDisplayAndTheHelper) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> vars;
        bool runtime_socket;
        std::optional<std::string> bus;
        bool display;
    };
    // The cases work as follows. A non-empty DBUS_SESSION_BUS_ADDRESS is used as it is. Otherwise
    // an absolute XDG_RUNTIME_DIR with a "bus" socket gives unix:path=<dir>/bus, with the folder
    // percent-escaped (space → %20, ";" → %3B). A relative runtime folder gives no bus even when
    // the socket check says yes, and empty values count as unset.
    const Case cases[] = {
        {"nothing", {}, false, std::nullopt, false},
        {"bus address",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/b"}},
         true,
         "unix:path=/run/b",
         false},
        {"runtime socket",
         {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
         true,
         "unix:path=/run/user/1000/bus",
         false},
        {"no socket in the runtime folder",
         {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
         false,
         std::nullopt,
         false},
        {"relative runtime folder", {{"XDG_RUNTIME_DIR", "run"}}, true, std::nullopt, false},
        {"empty address falls back",
         {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
         true,
         "unix:path=/run/user/1000/bus",
         false},
        {"a runtime folder that needs escaping",
         {{"XDG_RUNTIME_DIR", "/run/a b;c"}},
         true,
         "unix:path=/run/a%20b%3Bc/bus",
         false},
        {"X11", {{"DISPLAY", ":0"}}, false, std::nullopt, true},
        {"Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, false, std::nullopt, true},
        {"empty displays", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake environment: a name absent from the case's map reads as unset (nullopt), while
        // an empty string stays a present but empty value.
        auto env = [&](const char* name) -> std::optional<std::string> {
            auto found = c.vars.find(name);
            if (found == c.vars.end()) return std::nullopt;
            return found->second;
        };
        auto setup = chooser_setup(env, "/opt/korvi/lib/korvi-desktop/binaries",
                                   [&](const std::filesystem::path& path) {
                                       // The fake exists check says yes only for a path whose last
                                       // part is "bus", and only in cases that claim the socket
                                       // exists.
                                       return c.runtime_socket && path.filename() == "bus";
                                   });
        EXPECT_EQ(setup.session_bus, c.bus);
        EXPECT_EQ(setup.display, c.display);
        // The helper path is always the binaries folder plus korvi-folder-chooser, whatever the
        // environment holds.
        EXPECT_EQ(setup.helper, "/opt/korvi/lib/korvi-desktop/binaries/korvi-folder-chooser");
    }
}

TEST(ChooserSetup, LooksForTheHelperBesideTheRunningProgram) {
    auto setup = chooser_setup_from_process();
    // /proc/self/exe links to the running test binary, so the helper must be looked for in that
    // binary's folder.
    EXPECT_EQ(setup.helper.parent_path(),
              std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace korvi_server
