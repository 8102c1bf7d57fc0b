// Later windows, the menu bar and the page commands in-process: real GTK windows and web views on
// a private display with a window manager, real stand-in servers.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include "page_calls.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "../unit/log_capture.hpp"
#include "harness.hpp"
#include "korvi/app_state.hpp"
#include "korvi/context.hpp"
#include "korvi/menu.hpp"
#include "korvi/page_commands.hpp"
#include "korvi/server_launch.hpp"
#include "korvi/window_events.hpp"
#include "korvi/window_factory.hpp"
#include "shell/app.hpp"

namespace korvi::testing {
namespace {

using nlohmann::json;

// Runs the main loop until `done` holds or the limit passes, with a default of 30 seconds.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    return korvi::testing::pump_until(done, limit);
}

// The condition never holds, so the main loop simply runs for the whole `time`.
void pump_for(std::chrono::milliseconds time) {
    pump_until([] { return false; }, time);
}

// `handled` is handle_page_command's return value; `response` is set only when the invocation's
// respond callback ran.
struct Answer {
    bool handled = false;
    std::optional<shell::InvokeResponse> response;
};

class Windows : public ::testing::Test {
  protected:
    // One display with a window manager and one app serve every test in the suite. HOME and
    // FIXTURE_DIR point into the scratch directory, and the fixture server writes its
    // server-<pid>.env files there for repo_path_of to read. If GDK already has a default display
    // from an earlier suite in this process, the default is switched so that these windows open on
    // this display.
    static void SetUpTestSuite() {
        display_ = new XDisplay(/*window_manager=*/true);
        scratch_ = new TempDir;
        fs::create_directories(scratch_->path() / "fixture");
        setenv("FIXTURE_DIR", (scratch_->path() / "fixture").c_str(), 1);
        setenv("HOME", scratch_->path().c_str(), 1);
        setenv("DISPLAY", display_->name().c_str(), 1);
        if (gdk_display_get_default() != nullptr) {  // another suite of this process came first
            gdk_display_manager_set_default_display(gdk_display_manager_get(),
                                                    gdk_display_open(display_->name().c_str()));
        }
        // The shared registry that maps each window label to its port and, when it started one,
        // its server process.
        state_ = std::make_shared<AppState>();
        shell::AppBuilder builder;
        builder.manage(state_);
        builder.menu(build_menu);
        // Each menu event is recorded, but it reaches the real handler only while
        // forward_menu_events_ is set, so tests that leave it off can activate items without
        // opening windows or starting servers.
        builder.on_menu_event([](shell::App& app, const shell::MenuEvent& event) {
            menu_events_.push_back(event.id);
            if (forward_menu_events_) on_menu_event(app, event);
        });
        builder.on_window_event(on_window_event);
        auto built = builder.build(generate_context());
        ASSERT_TRUE(built.ok()) << built.error();
        app_ = std::move(built.value());
        // Set only after the build; this tells the state which server program to launch and where
        // the dist folder is.
        state_->set_paths(fixture_server(), scratch_->path() / "dist");
    }

    // The app goes before the state it manages, and the scratch directory and display go last,
    // after every window on them.
    static void TearDownTestSuite() {
        app_.reset();
        state_.reset();
        delete scratch_;
        delete display_;
    }

    // The suite's app and state are shared, so each test starts with no recorded menu events and
    // with forwarding off.
    void SetUp() override {
        menu_events_.clear();
        forward_menu_events_ = false;
    }

    // Every window goes, and with it every server (the window events release the entries).
    void TearDown() override {
        // A window's probe ends once its page is on the server; none may be left running.
        for (const auto& window : app_->windows()) {
            // Only windows with an entry in the state have a server to wait for; plain windows are
            // skipped.
            if (auto port = state_->port_of(window->label())) {
                EXPECT_TRUE(pump_until([&] { return shows_server(*window, *port); }, 10s))
                    << window->label() << " " << window->url();
            }
        }
        // Destroying each GTK window makes the window events release its entry; the loop then runs
        // until the app lists no windows, and afterwards no port may still be in use.
        for (const auto& window : app_->windows())
            gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
        pump_until([] { return app_->windows().empty(); }, 5s);
        EXPECT_TRUE(state_->ports_in_use().empty());
    }

    // The labels of the app's current windows, as a set so that a before and after comparison
    // ignores order.
    static std::set<std::string> labels() {
        std::set<std::string> all;
        for (const auto& window : app_->windows()) all.insert(window->label());
        return all;
    }

    // The one window that is not among `before`.
    static std::shared_ptr<shell::Window> new_window(const std::set<std::string>& before) {
        // Null when no window is new; a second new window fails the test and the last one found is
        // returned.
        std::shared_ptr<shell::Window> found;
        for (const auto& window : app_->windows()) {
            if (before.contains(window->label())) continue;
            EXPECT_FALSE(found) << "more than one new window";
            found = window;
        }
        return found;
    }

    // Creates the window straight through the app, not through the window factory, so no server
    // starts and no entry is recorded for it in state_; a failure throws and ends the test.
    static std::shared_ptr<shell::Window> plain_window(const std::string& label,
                                                       const std::string& title = "Korvi") {
        shell::WindowConfig config;
        config.label = label;
        config.title = title;
        auto created = app_->create_window(config);
        if (!created) throw std::runtime_error(created.error());
        return created.value();
    }

    // Null both when the label has no entry and when the entry has no process of its own, which is
    // the case for a window that shares another's port.
    static std::optional<pid_t> server_pid(const std::string& label) {
        return state_->with_registry(
            [&](const AppState::Registry& registry) -> std::optional<pid_t> {
                auto entry = registry.find(label);
                if (entry == registry.end() || !entry->second.process) return std::nullopt;
                return entry->second.process->pid();
            });
    }

    static bool shows_server(const shell::Window& window, std::uint16_t port) {
        return window.url() == "http://localhost:" + std::to_string(port) + "/";
    }

    // Builds an invocation for `window` and passes it straight to handle_page_command; respond
    // stores the response and fails the test if it is called a second time.
    static Answer invoke(const std::shared_ptr<shell::Window>& window, const std::string& command,
                         json arguments = json::object()) {
        Answer answer;
        shell::Invocation call;
        call.command = command;
        call.window = window;
        call.arguments = std::move(arguments);
        call.respond = [&](shell::InvokeResponse response) {
            EXPECT_FALSE(answer.response) << "answered twice";
            answer.response = std::move(response);
        };
        answer.handled = handle_page_command(call);
        return answer;
    }

    // std::get throws if the response body holds something other than json.
    static json body(const Answer& answer) { return std::get<json>(answer.response->body); }

    static std::string repo_path_of(pid_t pid) {
        const std::string env =
            read_file(scratch_->path() / "fixture" / ("server-" + std::to_string(pid) + ".env"));
        const auto start = env.find("\nREPO_PATH=");
        if (start == std::string::npos) return "<none>";
        const auto value = start + std::string_view("\nREPO_PATH=").size();
        return env.substr(value, env.find('\n', value) - value);
    }

    static inline XDisplay* display_ = nullptr;
    static inline TempDir* scratch_ = nullptr;
    static inline std::shared_ptr<AppState> state_;
    static inline std::unique_ptr<shell::App> app_;
    static inline std::vector<std::string> menu_events_;
    static inline bool forward_menu_events_ = false;
};

// ---- Menu bar -----------------------------------------------------------------------------------

GtkWidget* menu_bar_of(const shell::Window& window) {
    // The window's only child is a container, and the menu bar is expected to be its first child;
    // a window without a bar there gives null.
    GtkWidget* column = gtk_bin_get_child(GTK_BIN(window.gtk_window()));
    GList* children = gtk_container_get_children(GTK_CONTAINER(column));
    GtkWidget* first = children != nullptr ? GTK_WIDGET(children->data) : nullptr;
    g_list_free(children);
    return first != nullptr && GTK_IS_MENU_BAR(first) ? first : nullptr;
}

// Copies the children into a vector and frees only the GList, not the widgets.
std::vector<GtkWidget*> items_of(GtkWidget* shell) {
    std::vector<GtkWidget*> items;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* child = children; child != nullptr; child = child->next) {
        items.push_back(GTK_WIDGET(child->data));
    }
    g_list_free(children);
    return items;
}

// "Label", "Label ^x" for a displayed Control shortcut, "---" for a separator.
std::string describe(GtkWidget* item) {
    // The label keeps its mnemonic underscores. A shortcut is shown as " ^" plus the key name when
    // the modifier is exactly Control, and as " ?" for any other modifiers, so "Cu_t" with
    // Control+x becomes "Cu_t ^x".
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "---";
    std::string text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    guint key = 0;
    GdkModifierType mods{};
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), &key, &mods);
    if (key != 0)
        text += std::string(mods == GDK_CONTROL_MASK ? " ^" : " ?") + gdk_keyval_name(key);
    return text;
}

// Maps each top-level label to the descriptions of its submenu items and requires every item to be
// visible and sensitive; a std::map sorts the keys, so the order of the top-level menus is checked
// on its own.
std::map<std::string, std::vector<std::string>> describe_bar(GtkWidget* bar) {
    std::map<std::string, std::vector<std::string>> menu;
    for (GtkWidget* top : items_of(bar)) {
        auto& entries = menu[gtk_menu_item_get_label(GTK_MENU_ITEM(top))];
        for (GtkWidget* item : items_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top)))) {
            EXPECT_TRUE(gtk_widget_get_visible(item));
            EXPECT_TRUE(gtk_widget_is_sensitive(item));
            entries.push_back(describe(item));
        }
    }
    return menu;
}

// Returns the first non-separator item, in any submenu, whose label matches exactly, underscores
// included; null if there is none.
GtkWidget* find_item(GtkWidget* bar, const std::string& label) {
    for (GtkWidget* top : items_of(bar)) {
        for (GtkWidget* item : items_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top)))) {
            if (!GTK_IS_SEPARATOR_MENU_ITEM(item) &&
                label == gtk_menu_item_get_label(GTK_MENU_ITEM(item))) {
                return item;
            }
        }
    }
    return nullptr;
}

TEST_F(Windows, EveryWindowShowsTheMenuAsItIsShownOnLinux) {
    const std::map<std::string, std::vector<std::string>> expected = {
        {"File", {"New Window", "Switch Folder\u2026", "---"}},
        {"Edit", {"---", "Cu_t ^x", "_Copy ^c", "_Paste ^v", "Select _All ^a"}},
        {"View", {"Reload", "---"}},
        {"Window", {}},
        {"Help", {"Report a Problem\u2026", "---", "Visit Website"}},
    };
    // Two windows, to show that each window gets its own complete bar and not only the first one.
    for (const char* label : {"menu-1", "menu-2"}) {
        auto window = plain_window(label);
        GtkWidget* bar = menu_bar_of(*window);
        ASSERT_NE(bar, nullptr) << label;
        EXPECT_EQ(describe_bar(bar), expected) << label;
        std::vector<std::string> order;
        for (GtkWidget* top : items_of(bar))
            order.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(top)));
        EXPECT_EQ(order, (std::vector<std::string>{"File", "Edit", "View", "Window", "Help"}));
    }
}

// Shortcuts go to the window's accelerator groups and clicks go to the other window's bar; only
// the shell's own items may report a menu event.
TEST_F(Windows, ShortcutsAndClicksReachTheMenuHandlerOnlyForTheShellsOwnItems) {
    auto window = plain_window("menu-keys");
    auto other = plain_window("menu-other");
    struct Key {
        guint key;
        int mods;
        const char* id;  // null: the key is not the window's
    };
    const Key keys[] = {
        {GDK_KEY_n, GDK_CONTROL_MASK | GDK_SHIFT_MASK, "new_window"},
        {GDK_KEY_o, GDK_CONTROL_MASK, "switch_folder"},
        {GDK_KEY_r, GDK_CONTROL_MASK, "reload"},
        {GDK_KEY_n, GDK_CONTROL_MASK, nullptr},
        {GDK_KEY_x, GDK_CONTROL_MASK, nullptr},
        {GDK_KEY_c, GDK_CONTROL_MASK, nullptr},
        {GDK_KEY_v, GDK_CONTROL_MASK, nullptr},
        {GDK_KEY_a, GDK_CONTROL_MASK, nullptr},
    };
    // `taken` must be true exactly when the key belongs to one of the window's items, and a taken
    // key must report that item's id once.
    for (const auto& [key, mods, id] : keys) {
        menu_events_.clear();
        const bool taken =
            gtk_accel_groups_activate(G_OBJECT(window->gtk_window()), key, GdkModifierType(mods));
        EXPECT_EQ(taken, id != nullptr) << gdk_keyval_name(key);
        EXPECT_EQ(menu_events_, id ? std::vector<std::string>{id} : std::vector<std::string>{})
            << gdk_keyval_name(key);
    }

    // The Help items report ids even without shortcuts, while the edit items activate without
    // reaching the menu handler.
    const std::pair<const char*, const char*> clicks[] = {
        {"New Window", "new_window"},
        {"Switch Folder\u2026", "switch_folder"},
        {"Reload", "reload"},
        {"Report a Problem\u2026", "report_problem"},
        {"Visit Website", "visit_website"},
        {"Cu_t", nullptr},
        {"_Copy", nullptr},
        {"_Paste", nullptr},
        {"Select _All", nullptr},
    };
    for (const auto& [label, id] : clicks) {
        menu_events_.clear();
        GtkWidget* item = find_item(menu_bar_of(*other), label);
        ASSERT_NE(item, nullptr) << label;
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        EXPECT_EQ(menu_events_, id ? std::vector<std::string>{id} : std::vector<std::string>{})
            << label;
    }
}

// With forwarding on, ids that differ from real ones only by case, dashes, spaces or emptiness
// must open no window and start no server.
TEST_F(Windows, UnknownMenuIdentifiersChangeNothing) {
    forward_menu_events_ = true;
    auto window = plain_window("menu-unknown");
    const auto before = labels();
    for (const char* id : {"New_Window", "new-window", "bogus", "", "new_window "}) {
        app_->dispatch_menu_event({id});
    }
    // Any window or server they started would show up within this pause.
    pump_for(300ms);
    EXPECT_EQ(labels(), before);
    EXPECT_TRUE(state_->ports_in_use().empty());
}

// A window of another program, to take the focus away from ours.
class OtherProgram {
  public:
    // Starts xev on the test display; the child is not reaped here, so the destructor kills it and
    // waitpid collects it.
    explicit OtherProgram(const XDisplay& display) {
        const std::string name = display.name();
        const char* argv[] = {"xev", "-display", name.c_str(), nullptr};
        const int flags = G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                          G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_DO_NOT_REAP_CHILD;
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, GSpawnFlags(flags), nullptr,
                           nullptr, &pid_, nullptr)) {
            throw std::runtime_error("cannot start xev");
        }
    }
    ~OtherProgram() {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // A pattern for windows_named that matches xev's window title.
    static constexpr const char* kTitle = "^Event Tester$";

  private:
    GPid pid_ = 0;
};

// Which server a menu's New Window uses follows the focused window, not the bar that was clicked:
// both clicks go to owner's bar, but the second comes after xev has taken the focus.
TEST_F(Windows, NewWindowFromTheMenuSharesTheFocusedWindowsServerOrStartsItsOwn) {
    forward_menu_events_ = true;
    // The first window comes from the factory, so it has a server of its own and an entry for its
    // port.
    ASSERT_TRUE(open_new_window(*app_, *state_));
    auto owner = new_window({});
    const std::uint16_t port = *state_->port_of(owner->label());
    std::vector<std::string> ids;
    // ids is assigned inside the condition, so when the wait ends it holds the X ids of the
    // windows with the default title; the first is activated.
    ASSERT_TRUE(pump_until([&] { return !(ids = display_->windows_named("^Korvi$")).empty(); }));
    display_->run({"xdotool", "windowactivate", "--sync", ids.front()});
    ASSERT_TRUE(pump_until([&] { return owner->is_focused().value(); }, 10s));

    auto before = labels();
    gtk_menu_item_activate(GTK_MENU_ITEM(find_item(menu_bar_of(*owner), "New Window")));
    auto sharer = new_window(before);
    ASSERT_TRUE(sharer);
    EXPECT_EQ(state_->port_of(sharer->label()), port);
    // The sharer records the owner's port but starts no process.
    EXPECT_EQ(server_pid(sharer->label()), std::nullopt);

    OtherProgram other(*display_);
    std::vector<std::string> other_ids;
    ASSERT_TRUE(pump_until(
        [&] { return !(other_ids = display_->windows_named(OtherProgram::kTitle)).empty(); }));
    display_->run({"xdotool", "windowactivate", "--sync", other_ids.front()});
    // Waits until none of the app's windows reports focus, so that the next New Window sees no
    // focused window of this program.
    ASSERT_TRUE(pump_until(
        [&] {
            for (const auto& window : app_->windows()) {
                if (window->is_focused().value()) return false;
            }
            return true;
        },
        10s));

    before = labels();
    gtk_menu_item_activate(GTK_MENU_ITEM(find_item(menu_bar_of(*owner), "New Window")));
    auto separate = new_window(before);
    ASSERT_TRUE(separate);
    const auto separate_port = state_->port_of(separate->label());
    ASSERT_TRUE(separate_port);
    // With no window focused a fresh server starts on another port, and the new window ends up on
    // it.
    EXPECT_NE(*separate_port, port);
    EXPECT_TRUE(server_pid(separate->label()));
    EXPECT_TRUE(pump_until([&] { return shows_server(*separate, *separate_port); }));
}

// ---- Window factory ---------------------------------------------------------------------------

TEST_F(Windows, ASharedPortStartsNoServerAndTheNewPageGoesToThatPort) {
    // The owner's server is the only one this test should start; the snapshot after it is compared
    // at the end.
    ASSERT_TRUE(open_new_window(*app_, *state_));
    auto owner = new_window({});
    ASSERT_TRUE(owner);
    const std::uint16_t port = *state_->port_of(owner->label());
    const auto servers = processes_running(fixture_server());

    LogCapture log;
    std::set<std::string> made;
    for (int i = 0; i < 2; ++i) {  // back to back, very likely within one millisecond
        const auto before = labels();
        ASSERT_TRUE(create_new_window_inner(*app_, *state_, std::nullopt, port));
        auto window = new_window(before);
        ASSERT_TRUE(window);
        // Labels are "korvi-" followed by digits only, and two windows made back to back must
        // still get different labels (made.size() is 2).
        EXPECT_TRUE(window->label().starts_with("korvi-"));
        EXPECT_EQ(window->label().find_first_not_of("0123456789", 6), std::string::npos);
        made.insert(window->label());
        EXPECT_EQ(state_->port_of(window->label()), port);
        EXPECT_EQ(server_pid(window->label()), std::nullopt);
    }
    EXPECT_EQ(made.size(), 2u);
    EXPECT_EQ(processes_running(fixture_server()), servers);
    // The reuse line must appear once for each shared window, so a second match has to follow the
    // first.
    const std::string reuse = fmt::format("Reusing server on port {} for new window", port);
    const std::string text = log.text();
    EXPECT_NE(text.find(reuse), std::string::npos) << text;
    EXPECT_NE(text.find(reuse, text.find(reuse) + 1), std::string::npos) << "logged once only";
    // The owner and both sharers must all end up showing the shared server, each with the default
    // title.
    for (const auto& window : app_->windows()) {
        EXPECT_TRUE(pump_until([&] { return shows_server(*window, port); })) << window->url();
        GtkWindow* gtk = window->gtk_window();
        EXPECT_STREQ(gtk_window_get_title(gtk), "Korvi");
    }
}

TEST_F(Windows, ANewServerSkipsEveryPortInUseIncludingSharedOnes) {
    // Finds the first port at or above kFirstServerPort that is free on loopback, then records an
    // entry on it with no process, so nothing listens there.
    std::uint16_t free_port = kFirstServerPort;
    while (!port_free_on_loopback(free_port)) ++free_port;
    // An entry that only shares the port; no server listens there.
    state_->record("korvi-phantom", std::nullopt, free_port);

    // The new server must skip the port of the entry alone, even though a check on the socket
    // would find it free.
    const auto before = labels();
    ASSERT_TRUE(open_new_window(*app_, *state_));
    auto window = new_window(before);
    ASSERT_TRUE(window);
    const auto port = state_->port_of(window->label());
    ASSERT_TRUE(port);
    EXPECT_NE(*port, free_port);
    ASSERT_TRUE(server_pid(window->label()));
    EXPECT_TRUE(pump_until([&] { return shows_server(*window, *port); })) << window->url();
    // Removed so that TearDown's check that no port is in use holds.
    state_->discard("korvi-phantom");
}

// A new server's REPO_PATH comes from HOME, then USERPROFILE, then the current directory, each
// followed by Documents/Korvi. A REPO_PATH in this process's environment is not passed on.
TEST_F(Windows, ANewServerWorksOnTheDefaultNotesFolderWhateverRepoPathSays) {
    const std::string home = scratch_->path();
    struct Case {
        std::vector<std::pair<const char*, const char*>> set;
        std::vector<const char*> unset;
        std::string folder;
    };
    const Case cases[] = {
        {{{"REPO_PATH", "/elsewhere"}}, {}, home + "/Documents/Korvi"},
        {{{"USERPROFILE", "/profile"}}, {"HOME"}, "/profile/Documents/Korvi"},
        {{}, {"HOME", "USERPROFILE"}, "./Documents/Korvi"},
    };
    for (const auto& c : cases) {
        for (const auto& [name, value] : c.set) setenv(name, value, 1);
        for (const char* name : c.unset) unsetenv(name);
        const auto before = labels();
        // The environment is restored right after the call and before any assertion, so a failing
        // case leaves nothing changed for the next case or test.
        const bool opened = open_new_window(*app_, *state_).ok();
        setenv("HOME", home.c_str(), 1);
        unsetenv("USERPROFILE");
        unsetenv("REPO_PATH");
        ASSERT_TRUE(opened);
        auto window = new_window(before);
        ASSERT_TRUE(window);
        auto pid = server_pid(window->label());
        ASSERT_TRUE(pid);
        // The server writes its environment file after it starts, so the test waits for the line
        // to appear.
        EXPECT_TRUE(wait_until([&] { return repo_path_of(*pid) != "<none>"; }, 10s));
        EXPECT_EQ(repo_path_of(*pid), c.folder);
    }
}

// The build seam stands in for window creation with a failure. By then the server has been started
// and recorded, so the test can check that the failed build kills it and removes the entry.
TEST_F(Windows, AWindowThatCannotBeBuiltLeavesNoEntryAndNoServer) {
    LogCapture log;
    const auto servers = processes_running(fixture_server());
    std::optional<pid_t> launched;
    std::string label;
    FactorySeams seams;
    // Sees the label the factory chose and the pid it recorded before building, then fails.
    seams.build =
        [&](shell::App&,
            const shell::WindowConfig& config) -> shell::Result<std::shared_ptr<shell::Window>> {
        label = config.label;
        launched = server_pid(config.label);  // recorded before the build
        return shell::Error{"the window system refused the window"};
    };
    auto made = create_new_window_inner(*app_, *state_, std::nullopt, std::nullopt, seams);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "the window system refused the window");
    ASSERT_TRUE(launched);
    EXPECT_FALSE(process_alive(*launched));
    EXPECT_EQ(processes_running(fixture_server()), servers);
    EXPECT_EQ(state_->port_of(label), std::nullopt);
    EXPECT_TRUE(state_->ports_in_use().empty());
    EXPECT_NE(log.text().find("Killing server on port"), std::string::npos);

    // With a shared port only the entry goes.
    made = create_new_window_inner(*app_, *state_, std::nullopt, 13042, seams);
    // With a shared port no server starts, and the failed build only removes the entry.
    ASSERT_FALSE(made);
    EXPECT_EQ(state_->port_of(label), std::nullopt);
    EXPECT_TRUE(state_->ports_in_use().empty());
}

// ---- Page commands ----------------------------------------------------------------------------

TEST_F(Windows, GetServerPortAnswersTheCallingWindowsPort) {
    // The owner and a sharer both get the owner's port, and a window with no entry gets
    // kDefaultServerPort, whatever arguments are sent; the body is a plain JSON number.
    ASSERT_TRUE(open_new_window(*app_, *state_));
    auto owner = new_window({});
    const std::uint16_t port = *state_->port_of(owner->label());
    auto before = labels();
    ASSERT_TRUE(create_new_window_inner(*app_, *state_, std::nullopt, port));
    auto sharer = new_window(before);
    auto stranger = plain_window("no-entry");

    const std::pair<std::shared_ptr<shell::Window>, std::uint16_t> cases[] = {
        {owner, port}, {sharer, port}, {stranger, kDefaultServerPort}};
    for (const auto& [window, expected] : cases) {
        // An empty object, arguments naming another label and port, and null must all give the
        // same answer.
        for (json arguments :
             {json::object(), json{{"label", "main"}, {"port", 1}}, json(nullptr)}) {
            auto answer = invoke(window, "get_server_port", arguments);
            EXPECT_TRUE(answer.handled);
            ASSERT_TRUE(answer.response) << window->label();
            EXPECT_TRUE(answer.response->ok);
            EXPECT_EQ(body(answer).dump(), std::to_string(expected)) << window->label();
        }
    }
}

TEST_F(Windows, OpenNewWindowGivesEachWindowItsOwnServer) {
    // The calling window is a plain window with no entry, and it must still have none at the end.
    auto caller = plain_window("caller");
    std::set<std::uint16_t> ports;
    std::set<pid_t> pids;
    // The command ignores a requested port and share flag, so both calls start their own server:
    // two distinct ports and two distinct pids, where a pid of 0 stands for a missing process.
    for (json arguments : {json::object(), json{{"port", 13042}, {"share", true}}}) {
        const auto before = labels();
        auto answer = invoke(caller, "open_new_window", arguments);
        EXPECT_TRUE(answer.handled);
        ASSERT_TRUE(answer.response);
        EXPECT_TRUE(answer.response->ok);
        EXPECT_TRUE(body(answer).is_null());
        auto window = new_window(before);
        ASSERT_TRUE(window);
        ports.insert(*state_->port_of(window->label()));
        pids.insert(server_pid(window->label()).value_or(0));
    }
    EXPECT_EQ(ports.size(), 2u);
    EXPECT_EQ(pids.size(), 2u);
    EXPECT_FALSE(pids.contains(0));
    EXPECT_EQ(state_->port_of("caller"), std::nullopt);
}

TEST_F(Windows, NamesAreExact) {
    // Only exact command names are handled; every variant must be left unhandled, get no response
    // and open no window.
    auto window = plain_window("names");
    const auto before = labels();
    for (const char* name :
         {"Get_server_port", "GET_SERVER_PORT", "get-server-port", "get_server_port ",
          " get_server_port", "Open_new_window", "open-new-window", "open_new_window ",
          "Start_drag", "start-drag", "start_drag ", "", "plugin:window|start_dragging"}) {
        auto answer = invoke(window, name);
        EXPECT_FALSE(answer.handled) << '"' << name << '"';
        EXPECT_FALSE(answer.response) << '"' << name << '"';
    }
    EXPECT_EQ(labels(), before);
}

TEST_F(Windows, StartDragMovesTheWindowWithThePointer) {
    // The title lets the X window be found by name, so its frame geometry can be read through the
    // display.
    auto window = plain_window("drag", "drag-me");
    std::vector<std::string> found;
    ASSERT_TRUE(
        pump_until([&] { return !(found = display_->windows_named("^drag-me$")).empty(); }));
    const std::string id = found.front();
    display_->run({"xdotool", "windowactivate", "--sync", id});
    pump_for(300ms);
    auto start = display_->geometry(id);
    ASSERT_TRUE(start);

    // The press is 300 pixels inside the window's geometry; ten steps of (15, 10) add up to (150,
    // 100), the offset the window must move by.
    const int x = start->x + 300, y = start->y + 300;
    display_->run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    display_->run({"xdotool", "mousedown", "1"});
    pump_for(200ms);
    // The x argument is accepted and has no effect on the answer, which is an ok null.
    auto answer = invoke(window, "start_drag", json{{"x", 0}});
    EXPECT_TRUE(answer.handled);
    ASSERT_TRUE(answer.response);
    EXPECT_TRUE(answer.response->ok);
    EXPECT_TRUE(body(answer).is_null());
    pump_for(300ms);
    for (int step = 1; step <= 10; ++step) {
        display_->run(
            {"xdotool", "mousemove", std::to_string(x + 15 * step), std::to_string(y + 10 * step)});
        pump_for(30ms);
    }
    display_->run({"xdotool", "mouseup", "1"});
    std::optional<XDisplay::Geometry> moved;
    EXPECT_TRUE(pump_until(
        [&] {
            moved = display_->geometry(id);
            return moved && moved->x == start->x + 150 && moved->y == start->y + 100;
        },
        5s))
        << "from " << start->x << "," << start->y << " to " << (moved ? moved->x : -1) << ","
        << (moved ? moved->y : -1);
}

TEST_F(Windows, StartDragFailsOnceTheWindowIsGone) {
    // The window object still exists after its GTK window is destroyed; start_drag is still
    // handled but answers ok false with this error text.
    auto window = plain_window("gone");
    gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
    auto answer = invoke(window, "start_drag");
    EXPECT_TRUE(answer.handled);
    ASSERT_TRUE(answer.response);
    EXPECT_FALSE(answer.response->ok);
    EXPECT_EQ(body(answer), "runtime error: failed to send message to the webview");
}

}  // namespace
}  // namespace korvi::testing
