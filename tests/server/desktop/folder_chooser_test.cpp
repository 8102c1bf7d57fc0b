// The folder dialogs for real: our own dialog program and the XDG desktop portal's
// (xdg-desktop-portal with xdg-desktop-portal-gtk) on private X displays and session buses,
// driven with xdotool as a person would.
#include "desktop/folder_chooser.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "desktop_session.hpp"
#include "report_service.hpp"

namespace korvi_server {

// Turns a chooser outcome into one line for failure messages: no answer, chosen with its path,
// cancelled, or unavailable with its reason.
std::string describe(const std::optional<ChooserResult>& result) {
    if (!result) return "no answer";
    if (auto* chosen = std::get_if<FolderChosen>(&*result)) return "chosen " + chosen->path;
    if (std::holds_alternative<ChooserCancelled>(*result)) return "cancelled";
    return "unavailable: " + std::get<ChooserUnavailable>(*result).reason;
}

// Googletest finds PrintTo in ChooserResult's namespace and uses it to print results in failed
// EXPECT_EQ messages.
void PrintTo(const ChooserResult& result, std::ostream* out) {
    *out << describe(result);
}

namespace {

namespace fs = std::filesystem;
using korvi::testing::processes_running;
using korvi::testing::TempDir;
using korvi::testing::wait_until;
using testing::DesktopSession;
using testing::spin_until;
using namespace std::chrono_literals;

// The helper's path comes from a build-time macro.
const fs::path kHelper = KORVI_TEST_FOLDER_CHOOSER;

// The dialog programs this process started (other tests may run theirs at the same time).
std::vector<pid_t> our_helpers() {
    std::vector<pid_t> ours;
    for (pid_t pid : processes_running(kHelper)) {
        // The command name in /proc/<pid>/stat sits in parentheses and may itself hold spaces or
        // ')'. Parsing therefore starts after the last ')', where the state letter and then the
        // parent pid follow.
        std::string stat = korvi::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
        auto name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream fields(stat.substr(name_end + 1));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        // Only direct children of this test process count.
        if (parent == getpid()) ours.push_back(pid);
    }
    return ours;
}

// The process environment the dialog program inherits: this test's display, and leak checks
// that leave GTK's lifelong allocations alone.
class ProcessEnvironment {
  public:
    // Replaces DISPLAY for this object's lifetime. Leak-check suppressions for GTK are added only
    // when LSAN_OPTIONS is unset, so options set by the caller are left as they are.
    explicit ProcessEnvironment(const std::string& display) {
        save("DISPLAY");
        save("LSAN_OPTIONS");
        setenv("DISPLAY", display.c_str(), 1);
        if (getenv("LSAN_OPTIONS") == nullptr) {
            std::string options = std::string("suppressions=") + KORVI_TEST_LSAN_SUPPRESSIONS +
                                  ":print_suppressions=0";
            setenv("LSAN_OPTIONS", options.c_str(), 1);
        }
    }
    ~ProcessEnvironment() {
        // The destructor puts each saved variable back, or unsets it if it was unset before.
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

  private:
    void save(const char* name) {
        const char* value = getenv(name);
        // nullopt records that the variable was unset, which differs from being set to an empty
        // string.
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One caller's answer.
struct Answer {
    std::optional<ChooserResult> result;
    // The callback stores the result through this, so the Answer must stay alive until the chooser
    // answers or is destroyed.
    FolderChooser::Done done() {
        return [this](const ChooserResult& r) { result = r; };
    }
    bool arrived() const { return result.has_value(); }
};

class FolderChooserTest : public ::testing::Test {
  protected:
    // Creates the folder under scratch if needed and returns its full path.
    fs::path folder(const std::string& name) {
        fs::path path = scratch.path() / name;
        fs::create_directories(path);
        return path;
    }
    // Always claims a display and uses the built helper. A bus is given only when asked for, which
    // decides whether the portal is tried.
    ChooserSetup setup_for(const DesktopSession& session, bool with_bus) const {
        ChooserSetup setup;
        if (with_bus) setup.session_bus = session.bus_address();
        setup.display = true;
        setup.helper = kHelper;
        return setup;
    }
    TempDir scratch;
};

// --- Our own dialog program ----------------------------------------------------------------------

// Runs korvi-folder-chooser on the session's display; its exit status and standard output.
struct HelperRun {
    int status = -1;
    std::string out;
};

class RunningHelper {
  public:
    // Stdout and stderr are piped; stdout is what finish() returns. DISPLAY is set, or removed
    // when empty, and WAYLAND_DISPLAY is always removed, so the helper sees at most the given X
    // display.
    explicit RunningHelper(std::vector<std::string> args, const std::string& display) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
            G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
        if (!display.empty()) {
            g_subprocess_launcher_setenv(launcher, "DISPLAY", display.c_str(), TRUE);
        } else {
            g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
        }
        g_subprocess_launcher_unsetenv(launcher, "WAYLAND_DISPLAY");
        std::vector<const char*> argv = {kHelper.c_str()};
        for (const auto& arg : args) argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), nullptr);
        g_object_unref(launcher);
    }
    ~RunningHelper() {
        if (process_ != nullptr) {
            // A helper still running when this object goes is killed and reaped, so it does not
            // outlive its test.
            g_subprocess_force_exit(process_);
            g_subprocess_wait(process_, nullptr, nullptr);
            g_object_unref(process_);
        }
    }
    // Its status and output once it ended; status -1 when it did not end within 20 s.
    HelperRun finish() {
        struct Reading {
            HelperRun run;
            bool ended = false;
        };
        // Both this frame and the callback share the Reading. The callback owns a heap copy of the
        // shared_ptr and deletes it through the unique_ptr, so the Reading stays valid even if the
        // callback runs after finish() has returned.
        auto reading = std::make_shared<Reading>();
        g_subprocess_communicate_utf8_async(
            process_, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Reading>> reading(
                    static_cast<std::shared_ptr<Reading>*>(data));
                char* out = nullptr;
                g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr,
                                                     nullptr);
                (*reading)->run.out = out != nullptr ? out : "";
                g_free(out);
                (*reading)->ended = true;
            },
            new std::shared_ptr<Reading>(reading));
        // After 20 s the helper is killed, and its output is collected for up to 5 s more. The
        // status then stays -1.
        if (!spin_until([&] { return reading->ended; }, 20s)) {
            g_subprocess_force_exit(process_);
            spin_until([&] { return reading->ended; }, 5s);
            return reading->run;
        }
        g_subprocess_wait(process_, nullptr, nullptr);
        // A helper that ended by a signal also gets status -1, not its signal number.
        reading->run.status =
            g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
        return reading->run;
    }

  private:
    GSubprocess* process_ = nullptr;
};

// The first run has no start folder and confirms a folder, expecting exit 0 and the path with a
// newline. The second starts in the scratch folder and is cancelled with Escape, expecting exit 1
// and no output.
TEST_F(FolderChooserTest, DialogProgramPrintsTheChosenFolderOrExitsOneWhenCancelled) {
    DesktopSession session(DesktopSession::Bus::None);
    ProcessEnvironment env(session.display().name());
    const fs::path chosen = folder("My notes");  // a space, and no subfolder to complete into
    {
        RunningHelper helper({}, session.display().name());
        auto window = session.wait_for_dialog(20s);
        ASSERT_TRUE(window) << "no window titled \"Choose a notes folder\"";
        session.choose_in_dialog(*window, chosen.string());
        HelperRun run = helper.finish();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, chosen.string() + "\n");
    }
    {
        RunningHelper helper({scratch.path().string()}, session.display().name());
        auto window = session.wait_for_dialog(20s);
        ASSERT_TRUE(window);
        session.press(*window, "Escape");
        HelperRun run = helper.finish();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
    }
}

// With neither DISPLAY nor WAYLAND_DISPLAY set, the helper must exit with status 2 without
// printing.
TEST_F(FolderChooserTest, DialogProgramWithoutADisplay) {
    RunningHelper helper({}, "");
    HelperRun run = helper.finish();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
}

TEST_F(FolderChooserTest, ChoosesWithTheDialogProgramWhenThereIsNoBus) {
    DesktopSession session(DesktopSession::Bus::None);
    ProcessEnvironment env(session.display().name());
    FolderChooser chooser(setup_for(session, false));
    const fs::path chosen = folder("Notes");

    Answer answer;
    // The answer never comes from inside choose(). It arrives later on the main context, which the
    // waits below run.
    chooser.choose(scratch.path().string(), nullptr, answer.done());
    EXPECT_FALSE(answer.arrived());
    auto window = session.wait_for_dialog(20s);
    ASSERT_TRUE(window) << describe(answer.result);
    EXPECT_EQ(chooser.backend(), "helper");
    session.choose_in_dialog(*window, chosen.string());
    ASSERT_TRUE(spin_until([&] { return answer.arrived(); }, 20s));
    EXPECT_EQ(*answer.result, ChooserResult(FolderChosen{chosen.string()}))
        << describe(answer.result);
    // After the answer, no dialog is counted as showing, so the next choose() opens a new one.
    EXPECT_FALSE(chooser.showing());

    // Escape: cancelled.
    Answer cancelled;
    chooser.choose("", nullptr, cancelled.done());
    window = session.wait_for_dialog(20s);
    ASSERT_TRUE(window);
    session.press(*window, "Escape");
    ASSERT_TRUE(spin_until([&] { return cancelled.arrived(); }, 20s));
    EXPECT_EQ(*cancelled.result, ChooserResult(ChooserCancelled{}));
}

TEST_F(FolderChooserTest, ASecondRequestJoinsTheOpenDialog) {
    DesktopSession session(DesktopSession::Bus::None);
    ProcessEnvironment env(session.display().name());
    FolderChooser chooser(setup_for(session, false));
    const fs::path chosen = folder("Shared");

    // Three callers share one dialog, and only "leaving" can be cancelled through page_gone.
    Answer first, second, leaving;
    GCancellable* page_gone = g_cancellable_new();
    chooser.choose("", nullptr, first.done());
    auto window = session.wait_for_dialog(20s);
    ASSERT_TRUE(window);
    chooser.choose("", nullptr, second.done());
    chooser.choose("", page_gone, leaving.done());
    // Spinning for 500 ms gives any second dialog time to appear before the windows are counted.
    spin_until([] { return false; }, 500ms);
    EXPECT_EQ(session.display().windows_named(testing::kDialogTitle).size(), 1u);

    // One of three goes away: it is answered at once, the dialog stays for the others.
    g_cancellable_cancel(page_gone);
    ASSERT_TRUE(spin_until([&] { return leaving.arrived(); }, 5s));
    EXPECT_EQ(*leaving.result, ChooserResult(ChooserCancelled{}));
    EXPECT_FALSE(first.arrived());
    EXPECT_EQ(session.display().windows_named(testing::kDialogTitle).size(), 1u);

    session.choose_in_dialog(*window, chosen.string());
    ASSERT_TRUE(spin_until([&] { return first.arrived() && second.arrived(); }, 20s));
    EXPECT_EQ(*first.result, ChooserResult(FolderChosen{chosen.string()}))
        << describe(first.result);
    // The remaining callers get the same chosen folder from the one dialog.
    EXPECT_EQ(*second.result, *first.result);
    g_object_unref(page_gone);
}

TEST_F(FolderChooserTest, TheDialogGoesWhenItsLastCallerDoes) {
    DesktopSession session(DesktopSession::Bus::None);
    ProcessEnvironment env(session.display().name());
    {
        FolderChooser chooser(setup_for(session, false));
        Answer answer;
        GCancellable* page_gone = g_cancellable_new();
        chooser.choose("", page_gone, answer.done());
        ASSERT_TRUE(session.wait_for_dialog(20s));
        // Exactly one helper process runs for the open dialog.
        ASSERT_EQ(our_helpers().size(), 1u);

        g_cancellable_cancel(page_gone);
        ASSERT_TRUE(spin_until([&] { return answer.arrived(); }, 5s));
        EXPECT_EQ(*answer.result, ChooserResult(ChooserCancelled{}));
        EXPECT_TRUE(session.wait_for_no_dialog(10s));
        // Cancelling the only caller must close the dialog and end the helper process as well.
        EXPECT_TRUE(wait_until([] { return our_helpers().empty(); }, 10s));
        EXPECT_FALSE(chooser.showing());
        g_object_unref(page_gone);

        // A caller that is gone before it asks is answered without a dialog.
        GCancellable* gone_already = g_cancellable_new();
        g_cancellable_cancel(gone_already);
        Answer late;
        chooser.choose("", gone_already, late.done());
        ASSERT_TRUE(spin_until([&] { return late.arrived(); }, 5s));
        EXPECT_EQ(*late.result, ChooserResult(ChooserCancelled{}));
        EXPECT_FALSE(chooser.showing());
        g_object_unref(gone_already);

        // The chooser going (the server stopping) takes its dialog along.
        Answer unanswered;
        chooser.choose("", nullptr, unanswered.done());
        ASSERT_TRUE(session.wait_for_dialog(20s));
    }
    EXPECT_TRUE(session.wait_for_no_dialog(10s));
    EXPECT_TRUE(wait_until([] { return our_helpers().empty(); }, 10s));
}

TEST_F(FolderChooserTest, TheDialogDiesWithTheServer) {
    DesktopSession session(DesktopSession::Bus::None);
    ProcessEnvironment env(session.display().name());
    // The death-test child writes the helper's pid to this file, because nothing else gets out of
    // a child that is killed.
    const fs::path pids = scratch.path() / "helper.pid";
    // The server is killed outright, as the desktop shell does: no destructor runs.
    EXPECT_EXIT(
        {
            FolderChooser chooser(setup_for(session, false));
            Answer answer;
            chooser.choose("", nullptr, answer.done());
            if (!session.wait_for_dialog(20s) || our_helpers().size() != 1) std::_Exit(3);
            std::ofstream(pids) << our_helpers().front() << "\n" << std::flush;
            raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    pid_t helper = std::stoi(korvi::testing::read_file(pids));
    // With no destructor run, the helper must still end within 10 s, and its window must go.
    EXPECT_TRUE(wait_until([&] { return !korvi::testing::process_alive(helper); }, 10s));
    EXPECT_TRUE(session.wait_for_no_dialog(10s));
}

TEST_F(FolderChooserTest, UnavailableWithoutBusAndDisplayOrWithoutTheProgram) {
    struct Case {
        const char* name;
        bool display;
        fs::path helper;
        std::string reason;
    };
    // Without a bus and a display, or with the helper missing, the reason names the cause: the
    // second case's reason includes the missing path.
    const Case cases[] = {
        {"nothing to show a dialog on", false, kHelper, "there is no display"},
        {"the program is missing", true, "/nonexistent/korvi-folder-chooser",
         "/nonexistent/korvi-folder-chooser is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChooserSetup setup;
        setup.display = c.display;
        setup.helper = c.helper;
        FolderChooser chooser(setup);
        Answer answer;
        chooser.choose("", nullptr, answer.done());
        // Even an unavailable chooser answers only later, on the main context, not within
        // choose().
        EXPECT_FALSE(answer.arrived());
        ASSERT_TRUE(spin_until([&] { return answer.arrived(); }, 5s));
        auto* unavailable = std::get_if<ChooserUnavailable>(&*answer.result);
        ASSERT_TRUE(unavailable) << describe(answer.result);
        EXPECT_NE(unavailable->reason.find(c.reason), std::string::npos) << unavailable->reason;
    }
}

// --- The desktop portal
// ----------------------------------------------------------------------------

TEST_F(FolderChooserTest, ABusWithoutAPortalFallsBackToTheDialogProgram) {
    DesktopSession session(DesktopSession::Bus::WithoutPortal);
    ProcessEnvironment env(session.display().name());
    // The bus exists but has no portal, so the chooser must fall back to the helper.
    FolderChooser chooser(setup_for(session, true));
    Answer answer;
    chooser.choose("", nullptr, answer.done());
    auto window = session.wait_for_dialog(20s);
    ASSERT_TRUE(window) << describe(answer.result);
    EXPECT_EQ(chooser.backend(), "helper");
    session.press(*window, "Escape");
    ASSERT_TRUE(spin_until([&] { return answer.arrived(); }, 20s));
    EXPECT_EQ(*answer.result, ChooserResult(ChooserCancelled{}));

    // Without a display as well, the answer says why neither could be used.
    ChooserSetup blind = setup_for(session, true);
    blind.display = false;
    FolderChooser nothing(blind);
    Answer none;
    nothing.choose("", nullptr, none.done());
    ASSERT_TRUE(spin_until([&] { return none.arrived(); }, 20s));
    auto* unavailable = std::get_if<ChooserUnavailable>(&*none.result);
    ASSERT_TRUE(unavailable) << describe(none.result);
    EXPECT_NE(unavailable->reason.find("no desktop portal offers a file chooser"),
              std::string::npos)
        << unavailable->reason;
}

class PortalTest : public FolderChooserTest {
  protected:
    void SetUp() override {
        // Portal tests need the installed portal and its GTK backend and are skipped without them.
        if (!testing::real_portal_installed()) {
            GTEST_SKIP() << "xdg-desktop-portal and xdg-desktop-portal-gtk are not installed";
        }
    }
};

TEST_F(PortalTest, ChoosesWithTheRealPortal) {
    DesktopSession session(DesktopSession::Bus::WithPortal);
    ProcessEnvironment env(session.display().name());
    FolderChooser chooser(setup_for(session, true));
    const fs::path chosen = folder("Portal notes");

    Answer answer;
    chooser.choose(scratch.path().string(), nullptr, answer.done());
    auto window = session.wait_for_dialog(30s);
    ASSERT_TRUE(window) << describe(answer.result);
    EXPECT_EQ(chooser.backend(), "portal");
    // When the portal answers, the helper must not be started as well.
    EXPECT_TRUE(our_helpers().empty()) << "our own dialog was started too";
    session.choose_in_dialog(*window, chosen.string());
    ASSERT_TRUE(spin_until([&] { return answer.arrived(); }, 20s));
    EXPECT_EQ(*answer.result, ChooserResult(FolderChosen{chosen.string()}))
        << describe(answer.result);

    Answer cancelled;
    chooser.choose("", nullptr, cancelled.done());
    window = session.wait_for_dialog(30s);
    ASSERT_TRUE(window) << describe(cancelled.result);
    session.press(*window, "Escape");
    ASSERT_TRUE(spin_until([&] { return cancelled.arrived(); }, 20s));
    EXPECT_EQ(*cancelled.result, ChooserResult(ChooserCancelled{}));
}

TEST_F(PortalTest, ThePortalsDialogGoesWhenItsLastCallerDoes) {
    DesktopSession session(DesktopSession::Bus::WithPortal);
    ProcessEnvironment env(session.display().name());
    {
        FolderChooser chooser(setup_for(session, true));
        Answer answer;
        GCancellable* page_gone = g_cancellable_new();
        chooser.choose("", page_gone, answer.done());
        ASSERT_TRUE(session.wait_for_dialog(30s)) << describe(answer.result);
        g_cancellable_cancel(page_gone);
        ASSERT_TRUE(spin_until([&] { return answer.arrived(); }, 5s));
        EXPECT_EQ(*answer.result, ChooserResult(ChooserCancelled{}));
        // Cancelling the only caller must close the portal's dialog too, not just answer the
        // caller.
        EXPECT_TRUE(session.wait_for_no_dialog(10s));
        g_object_unref(page_gone);

        // And when the chooser goes.
        Answer unanswered;
        chooser.choose("", nullptr, unanswered.done());
        ASSERT_TRUE(session.wait_for_dialog(30s));
    }
    EXPECT_TRUE(session.wait_for_no_dialog(10s));
}

}  // namespace
}  // namespace korvi_server
