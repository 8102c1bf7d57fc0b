// The program's life as a user sees it: the first window, closing it, and failing to start.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "harness.hpp"

namespace korvi::testing {
namespace {

// With the default 1920x1200 screen, centring a 1280x800 window puts it at x = 320 and y = 200.
// Geometry is polled because the window can be visible before it has its final size.
TEST(Lifecycle, MainWindowOpensCentredAtItsConfiguredSize) {
    XDisplay display;  // no window manager: the position is the program's own choice
    Install install;
    RunningApp app(install, display);
    auto id = display.wait_for_window("^Korvi$", 30s);
    ASSERT_TRUE(id) << app.standard_error();
    std::optional<XDisplay::Geometry> geometry;
    ASSERT_TRUE(wait_until(
        [&] {
            geometry = display.geometry(*id);
            return geometry && geometry->width == 1280 && geometry->height == 800;
        },
        10s));
    EXPECT_EQ(geometry->x, (1920 - 1280) / 2);
    EXPECT_EQ(geometry->y, (1200 - 800) / 2);

    const std::string hints = display.run({"xprop", "-id", *id, "WM_NORMAL_HINTS"});
    // The expected hints are a minimum of 800x500 and no maximum, so the window is resizable
    // without an upper bound.
    EXPECT_NE(hints.find("program specified minimum size: 800 by 500"), std::string::npos) << hints;
    EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
}

TEST(Lifecycle, WindowCannotBeMadeSmallerThanItsMinimum) {
    XDisplay display(/*window_manager=*/true);
    Install install;
    RunningApp app(install, display);
    auto id = display.wait_for_window("^Korvi$", 30s);
    ASSERT_TRUE(id) << app.standard_error();
    // Asks for 400x300, below the 800x500 minimum.
    display.run({"xdotool", "windowsize", "--sync", *id, "400", "300"});
    std::optional<XDisplay::Geometry> geometry;
    // The window manager clamps the request to the minimum.
    ASSERT_TRUE(wait_until(
        [&] {
            geometry = display.geometry(*id);
            // Waiting for the width to leave the initial 1280 shows the resize has been processed
            // before the clamped size is checked.
            return geometry && geometry->width < 1280;
        },
        10s));
    EXPECT_EQ(geometry->width, 800);
    EXPECT_EQ(geometry->height, 500);
}

TEST(Lifecycle, ExitsWithZeroWhenTheLastWindowIsClosed) {
    XDisplay display(/*window_manager=*/true);
    Install install;
    RunningApp app(install, display);
    auto id = display.wait_for_window("^Korvi$", 30s);
    ASSERT_TRUE(id) << app.standard_error();
    // wmctrl -ic asks the window manager to close the window with that id, as a user closing it
    // would.
    display.run({"wmctrl", "-ic", *id});
    EXPECT_EQ(app.wait_exit(30s), 0) << app.standard_error();
    EXPECT_FALSE(app.exited_by_signal());
}

TEST(Lifecycle, ExitsWith101WhenTheLogFolderCannotBeCreated) {
    XDisplay display;
    Install install;
    // A plain file where the data folder's parent should be.
    const fs::path blocker = install.root() / "blocker";
    std::ofstream(blocker) << "not a folder";
    // A data folder below a regular file fails with "Not a directory"; passing XDG_DATA_HOME in
    // env also keeps RunningApp from unsetting it.
    RunningApp app(install, display, {{"XDG_DATA_HOME", (blocker / "data").string()}});
    EXPECT_EQ(app.wait_exit(30s), 101);
    const std::string error = app.standard_error();
    EXPECT_NE(error.find("Error while running Korvi: "), std::string::npos) << error;
    EXPECT_NE(error.find("cannot create log folder"), std::string::npos) << error;
    EXPECT_NE(error.find("Not a directory (os error 20)"), std::string::npos) << error;
    // The failure happens before any window is shown.
    EXPECT_TRUE(display.windows_named("^Korvi$").empty());
}

TEST(Lifecycle, ExitsWith101WithoutADisplay) {
    Install install;
    XDisplay display;
    // A display is still built because RunningApp needs one, but DISPLAY is overridden to point at
    // :9999 instead.
    RunningApp app(install, display, {{"DISPLAY", ":9999"}});
    EXPECT_EQ(app.wait_exit(30s), 101);
    EXPECT_NE(app.standard_error().find("Error while running Korvi"), std::string::npos)
        << app.standard_error();
}

}  // namespace
}  // namespace korvi::testing
