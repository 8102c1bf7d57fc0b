// Window events as the window-event handler receives them, from real windows under a window
// manager. Files dragged onto a window from another program, with a real drag between two X
// clients: the shell takes them and reports them while the page stays where it is. With the
// shell's handling switched off the web view loads the dropped file instead, which shows that the
// drag does reach the window.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "page_calls.hpp"
#include "shell/app.hpp"

namespace korvi::testing {
namespace {

using namespace std::chrono_literals;

class WindowEvents : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        display_ = new XDisplay(/*window_manager=*/true);
        scratch_ = new TempDir;
        setenv("DISPLAY", display_->name().c_str(), 1);
        setenv("HOME", scratch_->path().c_str(), 1);
        if (gdk_display_get_default() != nullptr) {  // another suite of this process came first
            gdk_display_manager_set_default_display(gdk_display_manager_get(),
                                                    gdk_display_open(display_->name().c_str()));
        }
        shell::Context context;
        context.config.identity = {"Korvi Test", "0.1.0", "example.korvi.test"};
        context.config.package.package_name = "korvi-drops-test";
        auto built =
            shell::AppBuilder()
                .on_window_event([](shell::Window& window, const shell::WindowEvent& event) {
                    events_.push_back({window.label(), event});
                    if (event.kind == shell::WindowEvent::Kind::DragDrop) {
                        drops_.push_back({window.label(), event});
                    }
                })
                .build(std::move(context));
        ASSERT_TRUE(built.ok()) << built.error();
        app_ = std::move(built.value());
    }

    static void TearDownTestSuite() {
        app_.reset();
        delete scratch_;
        delete display_;
    }

    void SetUp() override {
        drops_.clear();
        events_.clear();
        for (const char* name : {"first note.md", "second.md"}) {
            const fs::path path = scratch_->path() / name;
            std::ofstream(path) << "# note\n";
            files_.push_back(path);
        }
    }

    // A window at a known place showing a page that records the drag events it sees.
    std::shared_ptr<shell::Window> open_window(const std::string& label, bool shell_takes_drops) {
        shell::WindowConfig config;
        config.label = label;
        config.title = label;
        config.url = "about:blank";
        config.inner_size = {500, 400};
        config.drag_drop = shell_takes_drops;
        auto window = app_->create_window(config);
        EXPECT_TRUE(window.ok()) << window.error();
        if (!window.ok()) return nullptr;
        webkit_web_view_load_html((*window)->web_view(),
                                  "<body style='margin:0;height:100vh'><script>window.seen = [];"
                                  "for (const name of ['dragenter', 'dragover', 'drop'])"
                                  "  document.addEventListener(name, () => window.seen.push(name));"
                                  "</script></body>",
                                  kPage);
        EXPECT_TRUE(pump_until([&] {
            return !webkit_web_view_is_loading((*window)->web_view()) &&
                   (*window)->url() == kPage &&
                   gtk_widget_get_mapped(GTK_WIDGET((*window)->web_view()));
        }));
        pump_until([] { return false; }, 300ms);  // placed by the window manager
        return *window;
    }

    // Presses on the other program's window, drags to the middle of `window`'s page and lets go;
    // the main loop runs meanwhile, as the drop needs this program's answers.
    void drag_files_onto(shell::Window& window, const std::function<bool()>& landed) {
        std::vector<std::string> argv{KORVI_TEST_BUILD_DIR "/tests/drag_source", "20", "20"};
        for (const auto& file : files_) {
            char* address = g_filename_to_uri(file.c_str(), nullptr, nullptr);
            argv.emplace_back(address);
            g_free(address);
        }
        GPid source = spawn(argv);
        auto source_window = display_->wait_for_window("^drag source$", 10s);
        ASSERT_TRUE(source_window.has_value());
        auto from = display_->geometry(*source_window);
        ASSERT_TRUE(from.has_value());

        int to_x = 0, to_y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window.web_view())), &to_x, &to_y);
        GtkAllocation page;
        gtk_widget_get_allocation(GTK_WIDGET(window.web_view()), &page);
        to_x += page.x + page.width / 2;
        to_y += page.y + page.height / 2;
        const int from_x = from->x + from->width / 2, from_y = from->y + from->height / 2;

        std::vector<std::string> moves{
            "xdotool",   "mousemove", std::to_string(from_x), std::to_string(from_y),
            "mousedown", "1"};
        auto move = [&](int x, int y, const char* pause) {
            moves.insert(moves.end(),
                         {"mousemove", std::to_string(x), std::to_string(y), "sleep", pause});
        };
        // Small steps first (past the drag threshold), then over to the page, pausing so that
        // each side answers the other.
        for (int step = 1; step <= 4; ++step) move(from_x + 8 * step, from_y + 8 * step, "0.1");
        for (int step = 0; step < 8; ++step) move(to_x + 6 * step, to_y + 6 * step, "0.25");
        moves.insert(moves.end(), {"mouseup", "1"});
        bool moved = false;
        GPid mouse = spawn(moves);
        g_child_watch_add(
            mouse, [](GPid, gint, gpointer done) { *static_cast<bool*>(done) = true; }, &moved);
        EXPECT_TRUE(pump_until([&] { return moved; }, 30s));
        // The other program hands over the data only after the button is up.
        pump_until(landed, 10s);
        kill(source, SIGTERM);
        g_spawn_close_pid(source);
    }

    static GPid spawn(const std::vector<std::string>& words) {
        std::vector<char*> argv;
        for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        GPid pid = 0;
        GError* error = nullptr;
        const bool started =
            g_spawn_async(nullptr, argv.data(), nullptr,
                          GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                      G_SPAWN_STDOUT_TO_DEV_NULL),
                          nullptr, nullptr, &pid, &error);
        EXPECT_TRUE(started) << (error != nullptr ? error->message : "");
        if (error != nullptr) g_error_free(error);
        return pid;
    }

    static nlohmann::json page_saw(shell::Window& window) {
        auto seen = call_async_function(window.web_view(), "return JSON.stringify(window.seen);");
        return nlohmann::json::parse(seen.ok ? seen.text : "null", nullptr, false);
    }

    static constexpr const char* kPage = "http://localhost:13042/";
    struct Drop {
        std::string label;
        shell::WindowEvent event;
    };
    static inline XDisplay* display_ = nullptr;
    static inline TempDir* scratch_ = nullptr;
    static inline std::unique_ptr<shell::App> app_;
    static inline std::vector<Drop> drops_;
    static inline std::vector<Drop> events_;

    static bool seen(const std::string& label, shell::WindowEvent::Kind kind) {
        for (const auto& event : events_) {
            if (event.label == label && event.event.kind == kind) return true;
        }
        return false;
    }
    std::vector<fs::path> files_;
};

TEST_F(WindowEvents, TheShellTakesFilesFromOtherProgramsAndThePageStays) {
    auto window = open_window("taker", true);
    ASSERT_TRUE(window);
    drag_files_onto(*window, [] { return !drops_.empty(); });

    ASSERT_FALSE(drops_.empty()) << "no drop reported";
    ASSERT_EQ(drops_.size(), 1u);
    EXPECT_EQ(drops_[0].label, "taker");
    EXPECT_EQ(drops_[0].event.paths, files_);
    GtkAllocation page;
    gtk_widget_get_allocation(GTK_WIDGET(window->web_view()), &page);
    EXPECT_GT(drops_[0].event.x, 0);
    EXPECT_LT(drops_[0].event.x, page.width);
    EXPECT_GT(drops_[0].event.y, 0);
    EXPECT_LT(drops_[0].event.y, page.height);

    pump_until([] { return false; }, 500ms);
    EXPECT_EQ(window->url(), kPage);
    EXPECT_EQ(page_saw(*window), nlohmann::json::array());
    gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
}

TEST_F(WindowEvents, WithoutTheShellsHandlingTheWebViewLoadsTheDroppedFile) {
    auto window = open_window("leaver", false);
    ASSERT_TRUE(window);
    char* first = g_filename_to_uri(files_[0].c_str(), nullptr, nullptr);
    const std::string expected = first;
    g_free(first);
    // WebKit decides on a drag in its web process and at times answers the first drag over a
    // fresh page too late for the drop: try again, at most three times in all.
    for (int attempt = 0; attempt < 3 && window->url() != expected; ++attempt) {
        drag_files_onto(*window, [&] { return window->url() == expected; });
    }

    EXPECT_EQ(window->url(), expected);
    EXPECT_TRUE(drops_.empty());
    gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
}

TEST_F(WindowEvents, SizePlaceThemeAndClosingReachTheHandler) {
    using Kind = shell::WindowEvent::Kind;
    auto window = open_window("watched", true);
    ASSERT_TRUE(window);
    GtkWindow* gtk_window = window->gtk_window();

    events_.clear();
    gtk_window_resize(gtk_window, 640, 480);
    EXPECT_TRUE(pump_until([] { return seen("watched", Kind::Resized); }, 5s));
    events_.clear();
    gtk_window_move(gtk_window, 100, 120);
    EXPECT_TRUE(pump_until([] { return seen("watched", Kind::Moved); }, 5s));
    EXPECT_FALSE(seen("watched", Kind::Resized));

    events_.clear();
    GtkSettings* settings = gtk_settings_get_for_screen(gtk_window_get_screen(gtk_window));
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    g_object_set(settings, "gtk-application-prefer-dark-theme", !dark, nullptr);
    EXPECT_TRUE(seen("watched", Kind::ThemeChanged));
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);

    events_.clear();
    const auto ids = display_->windows_named("^watched$");
    ASSERT_EQ(ids.size(), 1u);
    display_->run({"wmctrl", "-ic", ids[0]});
    EXPECT_TRUE(pump_until([] { return seen("watched", Kind::Destroyed); }, 5s));
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.front().event.kind, Kind::CloseRequested);
    EXPECT_EQ(events_.back().event.kind, Kind::Destroyed);
}

}  // namespace
}  // namespace korvi::testing
