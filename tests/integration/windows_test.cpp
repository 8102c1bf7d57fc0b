// More windows and the menu as a user meets them: keys pressed in real windows of the real
// program, pages that report what they see, and windows closed through the window manager.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "harness.hpp"

namespace korvi::testing {
namespace {

// Reports every load and every menu event to the fixture server. The id lives in the page's
// session storage, so it survives a reload and differs between windows.
constexpr const char* kMarkerPage = R"(<!doctype html>
<html><head><title>marker</title></head><body><script>
const id = sessionStorage.getItem("id") || Math.random().toString(36).slice(2);
sessionStorage.setItem("id", id);
const report = (what) => fetch("/report", {method: "POST", body: what + " " + id});
report("load");
addEventListener("korvi:switch-folder", () => report("switch-folder"));
addEventListener("korvi:report-problem", () => report("report-problem"));
</script></body></html>)";

// Lines of the file with empty ones dropped, so a trailing newline adds no entry.
std::vector<std::string> lines_of(const fs::path& file) {
    std::istringstream text(read_file(file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Counts exact matches only, so "load abc" does not count a line "load abcd".
int count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Every test starts with the program showing the marker page in its main window; SetUp records
// that window's X id, its page id and the server port, and later windows and pages are found by
// comparing against these.
class KorviWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path page = install.root() / "marker.html";
        std::ofstream(page) << kMarkerPage;
        app = std::make_unique<RunningApp>(install, display,
                                           RunningApp::Env{{"FIXTURE_PAGE", page.string()}});
        // The pattern is anchored, so only windows titled exactly Korvi count.
        auto first = display.wait_for_window("^Korvi$", 30s);
        ASSERT_TRUE(first) << app->standard_error();
        main_window = *first;
        // With no known ids, the first load reported is the main page's.
        main_page = wait_for_new_load({});
        ASSERT_FALSE(main_page.empty()) << app->log_text();
        std::smatch match;
        const std::string log = app->log_text();
        // The port is read from the log so later checks can name it in the records they expect.
        ASSERT_TRUE(std::regex_search(log, match, std::regex(R"(Started server on port (\d+))")));
        port = std::stoi(match[1]);
    }

    std::vector<std::string> reports() const {
        return lines_of(install.fixture_dir() / "reports.log");
    }

    // The id of a page whose first load is not among `known`.
    std::string wait_for_new_load(const std::vector<std::string>& known) const {
        // Every load line is scanned on each poll; a reload reports the same id from session
        // storage, so it never counts as new, and the last unknown id wins. An empty string means
        // none appeared within 30 seconds.
        std::string found;
        wait_until(
            [&] {
                for (const auto& line : reports()) {
                    if (!line.starts_with("load ")) continue;
                    std::string id = line.substr(5);
                    if (std::find(known.begin(), known.end(), id) == known.end()) found = id;
                }
                return !found.empty();
            },
            30s);
        return found;
    }

    // Same scheme for X windows titled Korvi: the last id not in known, or an empty string after
    // 30 seconds.
    std::string wait_for_new_window(const std::vector<std::string>& known) const {
        std::string found;
        wait_until(
            [&] {
                for (const auto& id : display.windows_named("^Korvi$")) {
                    if (std::find(known.begin(), known.end(), id) == known.end()) found = id;
                }
                return !found.empty();
            },
            30s);
        return found;
    }

    void press(const std::string& window, const std::string& keys) const {
        display.run({"xdotool", "windowactivate", "--sync", window});
        // Activation is asynchronous for the toolkit: wait until the window manager agrees.
        wait_until(
            [&] {
                // xdotool prints the id followed by a newline, hence the appended "\n"; if the
                // window never becomes active within five seconds the keys are still sent.
                return display.run({"xdotool", "getactivewindow"}) == window + "\n";
            },
            5s);
        std::this_thread::sleep_for(200ms);
        display.run({"xdotool", "key", keys});
    }

    // Ctrl+Shift+N in the given window; the new window's X id and page id.
    std::pair<std::string, std::string> new_window_from(const std::string& window,
                                                        std::vector<std::string> windows,
                                                        std::vector<std::string> pages) const {
        press(window, "ctrl+shift+n");
        const std::string id = wait_for_new_window(windows);
        // Without a new window there is no page to wait for, so the page id stays empty and the
        // callers' assertions fail.
        const std::string page = id.empty() ? "" : wait_for_new_load(pages);
        return {id, page};
    }

    std::vector<std::string> log_lines_with(const std::string& needle) const {
        std::vector<std::string> found;
        std::istringstream text(app->log_text());
        for (std::string line; std::getline(text, line);) {
            auto at = line.find(needle);
            // Each match keeps the text from the needle on, dropping the date, target and level
            // before it, so records compare exactly.
            if (at != std::string::npos) found.push_back(line.substr(at));
        }
        return found;
    }

    XDisplay display{/*window_manager=*/true};
    Install install;
    std::unique_ptr<RunningApp> app;
    std::string main_window;
    std::string main_page;
    int port = 0;
};

TEST_F(KorviWindows, NewWindowSharesTheFocusedWindowsServerAndKeysActOnTheFocusedPageOnly) {
    // The keys go to the main window, so it is the focused window whose server the new window must
    // take.
    auto [second, second_page] = new_window_from(main_window, {main_window}, {main_page});
    ASSERT_FALSE(second.empty()) << app->log_text();
    ASSERT_FALSE(second_page.empty()) << app->log_text();
    EXPECT_NE(second_page, main_page);

    // One server: the new window reuses the main window's.
    EXPECT_EQ(
        log_lines_with("Reusing server on port"),
        std::vector<std::string>{fmt::format("Reusing server on port {} for new window", port)});
    // One start recorded by the fixture and one server process running.
    EXPECT_EQ(lines_of(install.fixture_dir() / "started.log").size(), 1u);
    EXPECT_EQ(processes_running(install.server_path()).size(), 1u);

    // The new window's own settings.
    auto geometry = display.geometry(second);
    ASSERT_TRUE(geometry);
    // The new window opens at 1280 by 800 and declares a minimum of 800 by 500 in its normal
    // hints.
    EXPECT_EQ(geometry->width, 1280);
    EXPECT_EQ(geometry->height, 800);
    const std::string hints = display.run({"xprop", "-id", second, "WM_NORMAL_HINTS"});
    EXPECT_NE(hints.find("program specified minimum size: 800 by 500"), std::string::npos) << hints;

    // Ctrl+R reloads the focused page only.
    press(main_window, "ctrl+r");
    // A reload keeps the page's id, so a second load line with the same id shows that this page
    // reloaded.
    ASSERT_TRUE(wait_until([&] { return count_of(reports(), "load " + main_page) == 2; }, 20s))
        << read_file(install.fixture_dir() / "reports.log");
    press(second, "ctrl+r");
    ASSERT_TRUE(wait_until([&] { return count_of(reports(), "load " + second_page) == 2; }, 20s));
    // Reloading the second page must leave the main page at two loads.
    EXPECT_EQ(count_of(reports(), "load " + main_page), 2);

    // Ctrl+O dispatches the folder switch in the focused page only.
    press(second, "ctrl+o");
    ASSERT_TRUE(
        wait_until([&] { return count_of(reports(), "switch-folder " + second_page) == 1; }, 20s));
    press(main_window, "ctrl+o");
    ASSERT_TRUE(
        wait_until([&] { return count_of(reports(), "switch-folder " + main_page) == 1; }, 20s));
    // The half second lets any stray event from the two presses arrive before the final counts.
    std::this_thread::sleep_for(500ms);
    auto all = reports();
    EXPECT_EQ(count_of(all, "switch-folder " + second_page), 1);
    EXPECT_EQ(count_of(all, "switch-folder " + main_page), 1);
    EXPECT_EQ(count_of(all, "load " + main_page), 2);
    EXPECT_EQ(count_of(all, "load " + second_page), 2);
}

// A stand-in for the user's default browser: GIO finds it through the desktop's MIME defaults
// under HOME and runs it with the address.
void install_browser(const Install& install, const fs::path& opened) {
    // The script appends its arguments to opened; the desktop entry claims http and https, and
    // mimeapps.list under HOME/.config makes it the default for both.
    const fs::path script = install.root() / "browser.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> '" << opened.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(install.home() / ".local/share/applications");
    std::ofstream(install.home() / ".local/share/applications/test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    fs::create_directories(install.home() / ".config");
    std::ofstream(install.home() / ".config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
           "x-scheme-handler/https=test-browser.desktop\n";
}

// The browser is installed before the base SetUp starts the program, so it is in place from the
// start.
class HelpMenu : public KorviWindows {
  protected:
    void SetUp() override {
        install_browser(install, opened);
        KorviWindows::SetUp();
    }
    // Opens the Help menu from the keyboard and chooses an item.
    void choose_from_help(const std::string& key) const {
        // F10 opens the menu bar; from the first menu, Left is expected to reach Help, then the
        // given key moves to an item and Return chooses it, with 200 ms between keys.
        press(main_window, "F10");
        display.run({"xdotool", "key", "--delay", "200", "Left", key, "Return"});
    }
    // Declared in the derived class, it is initialized after the base's install, so install.root()
    // is ready.
    fs::path opened = install.root() / "opened.log";
};

TEST_F(HelpMenu, ReportAProblemReachesTheFocusedPage) {
    // Down is expected to select Report a problem, which the page hears as korvi:report-problem.
    choose_from_help("Down");
    EXPECT_TRUE(
        wait_until([&] { return count_of(reports(), "report-problem " + main_page) == 1; }, 20s))
        << read_file(install.fixture_dir() / "reports.log");
}

TEST_F(HelpMenu, VisitWebsiteOpensTheWebsiteInTheBrowserAndNoWindow) {
    // Up from the top of the Help menu is expected to reach Visit website.
    choose_from_help("Up");
    ASSERT_TRUE(wait_until([&] { return fs::exists(opened); }, 20s)) << app->standard_error();
    // The extra second gives any second opening time to be recorded before the exact comparison.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(lines_of(opened), std::vector<std::string>{"https://korvi.example.org/"});
    EXPECT_EQ(display.windows_named("^Korvi$"), std::vector<std::string>{main_window});
    EXPECT_EQ(count_of(reports(), "load " + main_page), 1);  // the page itself stayed
}

// Closing windows in different orders: the server passes to a sharing window and dies with the
// last one. Labels of later windows are "korvi-" and a number the test cannot see from outside.
struct CloseOrder {
    const char* name;
    std::vector<int> order;  // 0 is the main window; 1 and 2 share its server
};

// Parameterized over close orders; the base SetUp runs again for each order.
class ClosingWindows : public KorviWindows, public ::testing::WithParamInterface<CloseOrder> {};

TEST_P(ClosingWindows, ServerIsHandedOverAndKilledWithTheLastWindow) {
    auto [second, second_page] = new_window_from(main_window, {main_window}, {main_page});
    ASSERT_FALSE(second_page.empty());
    // The third window is opened from the second, and the next two checks confirm that all three
    // still share a single server.
    auto [third, third_page] =
        new_window_from(second, {main_window, second}, {main_page, second_page});
    ASSERT_FALSE(third_page.empty());
    EXPECT_EQ(lines_of(install.fixture_dir() / "started.log").size(), 1u);
    const auto servers = processes_running(install.server_path());
    ASSERT_EQ(servers.size(), 1u);

    const std::vector<std::string> ids{main_window, second, third};
    const auto& order = GetParam().order;
    // Windows are closed one at a time; after every close but the last the test waits until
    // exactly left windows remain and the server is still alive. For example {2, 1, 0} closes the
    // third, then the second, then main.
    for (std::size_t step = 0; step < order.size(); ++step) {
        display.run({"wmctrl", "-ic", ids[order[step]]});
        const std::size_t left = order.size() - step - 1;
        if (left > 0) {
            ASSERT_TRUE(
                wait_until([&] { return display.windows_named("^Korvi$").size() == left; }, 20s));
            EXPECT_TRUE(process_alive(servers.front())) << "after closing window " << order[step];
        }
    }
    // Closing the last window must end the program with 0 and take the server with it.
    EXPECT_EQ(app->wait_exit(30s), 0) << app->standard_error();
    EXPECT_FALSE(process_alive(servers.front()));
    EXPECT_TRUE(processes_running(install.server_path()).empty());

    const auto transfers = log_lines_with("Transferring server on port");
    const auto kills = log_lines_with("Killing server on port");
    ASSERT_EQ(kills.size(), 1u) << app->log_text();
    // Later windows' labels are known only by their korvi- prefix, so the kill record is checked
    // by prefix.
    const std::string last = order.back() == 0 ? "main" : "korvi-";
    EXPECT_TRUE(kills.front().starts_with(
        fmt::format("Killing server on port {} for window {}", port, last)))
        << kills.front();
    // Closing main first must hand its server over, and the first transfer names main; at most one
    // more transfer may follow as sharers close. When main closes last, no transfer may appear at
    // all.
    if (order.front() == 0) {
        ASSERT_FALSE(transfers.empty()) << app->log_text();
        EXPECT_LE(transfers.size(), 2u);
        EXPECT_EQ(transfers.front(),
                  fmt::format("Transferring server on port {} from window main", port));
    } else {
        EXPECT_TRUE(transfers.empty()) << app->log_text();
    }
}

// The third argument names each instance after its close order, such as MainFirst or SharersFirst.
INSTANTIATE_TEST_SUITE_P(Orders, ClosingWindows,
                         ::testing::Values(CloseOrder{"MainFirst", {0, 1, 2}},
                                           CloseOrder{"SharersFirst", {2, 1, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvi::testing
