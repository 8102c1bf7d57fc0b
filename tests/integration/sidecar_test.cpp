// The first window's server as the user's machine sees it: started on a free port with its
// environment, probed, navigated to, and never left behind.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include <map>
#include <regex>
#include <sstream>

#include "harness.hpp"

namespace korvi::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Time allowed for the program to come up and log its server's start, shared by several tests.
constexpr auto kStart = 30s;

// The port of the log's "Started server" record, once it is there.
std::optional<int> started_port(const RunningApp& app, std::chrono::milliseconds timeout) {
    // Polls the log until the start record appears and returns an empty optional if the timeout
    // passes; requiring " for " after the digits means the number is complete, so a line cut off
    // after 130 of 13042 cannot match.
    std::optional<int> port;
    wait_until(
        [&] {
            std::smatch match;
            std::string log = app.log_text();
            if (std::regex_search(log, match, std::regex(R"(Started server on port (\d+) for )"))) {
                port = std::stoi(match[1]);
            }
            return port.has_value();
        },
        timeout);
    return port;
}

// What the fixture server wrote about itself: its process id, taken from the file name, and its
// environment as KEY=VALUE pairs.
struct ServerSeen {
    pid_t pid = -1;
    std::map<std::string, std::string> env;
};

// The one server the fixture recorded, once it has written its environment.
std::optional<ServerSeen> server_seen(const Install& install, std::chrono::milliseconds timeout) {
    std::optional<ServerSeen> seen;
    wait_until(
        [&] {
            std::error_code error;
            // The error_code overload keeps a missing fixture directory from throwing; the loop
            // then finds nothing and the poll simply continues.
            for (const auto& entry : fs::directory_iterator(install.fixture_dir(), error)) {
                std::string name = entry.path().filename();
                if (!name.starts_with("server-") || !name.ends_with(".env")) continue;
                std::string text = read_file(entry.path());
                if (text.find("PORT=") == std::string::npos) continue;  // still being written
                ServerSeen found;
                // The seven characters of "server-" are skipped and stoi stops at the first
                // non-digit, so server-4321.env gives 4321.
                found.pid = std::stoi(name.substr(7));
                std::istringstream lines(text);
                for (std::string line; std::getline(lines, line);) {
                    // Split at the first '=', so a value may itself contain '='; lines without one
                    // are ignored.
                    auto equals = line.find('=');
                    if (equals != std::string::npos) {
                        found.env[line.substr(0, equals)] = line.substr(equals + 1);
                    }
                }
                // If several files are complete, the last one iterated wins, so callers rely on
                // there being a single server.
                seen = std::move(found);
            }
            return seen.has_value();
        },
        timeout);
    return seen;
}

// Log messages in order, without date, target and level.
std::vector<std::string> messages(const std::string& log) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // The level's closing "] " is searched from the target bracket onward; for a line of
        // another target the first find gives npos, the second find from npos gives npos too, and
        // the line is skipped. For example "...][korvi_desktop][INFO] Sidecar: x" yields "Sidecar:
        // x".
        auto level_end = line.find("] ", line.find("][korvi_desktop]["));
        if (level_end != std::string::npos) found.push_back(line.substr(level_end + 2));
    }
    return found;
}

TEST(Sidecar, FirstWindowMovesToItsServerOnceItAnswers) {
    XDisplay display;
    Install install;
    RunningApp app(install, display);
    auto port = started_port(app, kStart);
    ASSERT_TRUE(port) << app.standard_error();
    auto seen = server_seen(install, 10s);
    ASSERT_TRUE(seen);
    // The server receives the logged port through its PORT variable.
    EXPECT_EQ(seen->env["PORT"], std::to_string(*port));
    // The port must lie among the 100 ports from 13042 to 13141.
    EXPECT_GE(*port, 13042);
    EXPECT_LE(*port, 13141);

    // "after 1 polls" means the very first probe already got an answer.
    const std::string ready =
        fmt::format("Server ready on port {} after 1 polls, navigating...", *port);
    ASSERT_TRUE(app.wait_for_log("Navigation eval result: Ok(())", 20s)) << app.log_text();
    // The page asks the server for its root.
    EXPECT_TRUE(wait_until(
        [&] {
            return read_file(install.fixture_dir() / "requests.log").find("GET /\n") !=
                   std::string::npos;
        },
        20s));

    // Every message of the program's own target, in order, must equal this list, so no extra
    // record may appear between start and navigation.
    auto log = messages(app.log_text());
    const std::vector<std::string> expected = {
        "Checking resource dir: " + install.server_path().string(),
        "Sidecar: " + install.server_path().string(),
        "Dist: " + (install.resource_folder() / "dist").string(),
        fmt::format("Started server on port {} for {}", *port,
                    (install.home() / "Documents" / "Korvi").string()),
        ready,
        "Navigation eval result: Ok(())",
    };
    EXPECT_EQ(log, expected);
}

TEST(Sidecar, ServerListeningAfterTwoSecondsIsFoundAtTheFifthPoll) {
    XDisplay display;
    Install install;
    // FIXTURE_DELAY_MS holds the fixture back for 2200 ms before it listens; the test expects
    // readiness to be seen at exactly the fifth poll.
    RunningApp app(install, display, {{"FIXTURE_DELAY_MS", "2200"}});
    auto port = started_port(app, kStart);
    ASSERT_TRUE(port) << app.standard_error();
    ASSERT_TRUE(app.wait_for_log("Navigation eval result: ", 20s)) << app.log_text();
    EXPECT_THAT(
        app.log_text(),
        HasSubstr(fmt::format("Server ready on port {} after 5 polls, navigating...", *port)));
}

TEST(Sidecar, ServerThatNeverListensGetsTheTimeOutAndForcedNavigation) {
    XDisplay display;
    Install install;
    RunningApp app(install, display, {{"FIXTURE_LISTEN", "never"}});
    auto port = started_port(app, kStart);
    ASSERT_TRUE(port) << app.standard_error();
    // Timing starts only once the port is known, after probing may already have begun, so the
    // measured wait can only understate the probing time and the 25-second check stays
    // conservative.
    const auto started = std::chrono::steady_clock::now();
    const std::string timeout = fmt::format("Server timeout on port {}, forcing navigation", *port);
    ASSERT_TRUE(app.wait_for_log(timeout, 45s)) << app.log_text();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GT(waited, 25s);  // sixty attempts half a second apart
    // One more second lets any late readiness or navigation record reach the log before the
    // absence checks.
    std::this_thread::sleep_for(1s);
    const std::string log = app.log_text();
    EXPECT_THAT(log, Not(HasSubstr("Server ready")));
    EXPECT_THAT(log, Not(HasSubstr("Navigation eval result")));
}

TEST(Sidecar, NotesFolderComesFromRepoPathOrTheHomeFolder) {
    XDisplay display;
    Install install;
    const std::string home = install.home().string();
    const std::string profile = (install.root() / "profile").string();
    const std::string notes = (install.root() / "my notes").string();
    const std::string data = (install.home() / ".local" / "share").string();
    struct Case {
        const char* name;
        RunningApp::Env env;
        std::vector<std::string> unset;
        std::string expected;  // the server's REPO_PATH
        std::string created;   // the default folder that must exist afterwards
    };
    // Each case gives the environment set, the variables removed, the REPO_PATH the server must
    // receive and the default folder that must exist; an empty REPO_PATH is passed through empty,
    // while one that is not UTF-8 falls back to the home default.
    const Case cases[] = {
        {"home", {}, {}, home + "/Documents/Korvi", home + "/Documents/Korvi"},
        {"REPO_PATH", {{"REPO_PATH", notes}}, {}, notes, home + "/Documents/Korvi"},
        {"REPO_PATH empty", {{"REPO_PATH", ""}}, {}, "", home + "/Documents/Korvi"},
        {"REPO_PATH not UTF-8",
         {{"REPO_PATH", notes + "\xff"}},
         {},
         home + "/Documents/Korvi",
         home + "/Documents/Korvi"},
        {"USERPROFILE without HOME",
         {{"USERPROFILE", profile}, {"XDG_DATA_HOME", data}},
         {"HOME"},
         profile + "/Documents/Korvi",
         profile + "/Documents/Korvi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Each case starts from nothing: the folders, the fixture's records and the previous run's
        // log file are removed so server_seen and messages see only this run.
        fs::remove_all(install.home() / "Documents", ignored);
        fs::remove_all(profile, ignored);
        for (const auto& entry : fs::directory_iterator(install.fixture_dir())) {
            fs::remove(entry.path(), ignored);
        }
        fs::remove(install.log_file(), ignored);

        RunningApp app(install, display, c.env, c.unset);
        auto seen = server_seen(install, kStart);
        ASSERT_TRUE(seen) << app.standard_error();
        ASSERT_TRUE(seen->env.contains("REPO_PATH"));
        EXPECT_EQ(seen->env["REPO_PATH"], c.expected);
        EXPECT_TRUE(fs::is_directory(c.created));
        EXPECT_FALSE(fs::exists(notes));  // REPO_PATH is neither created nor checked

        // Asserting the start record first makes the dereference of at("Started server") below
        // valid.
        ASSERT_TRUE(started_port(app, 10s));
        auto log = messages(app.log_text());
        auto at = [&](const std::string& prefix) {
            return std::find_if(log.begin(), log.end(),
                                [&](const std::string& m) { return m.starts_with(prefix); });
        };
        ASSERT_NE(at("Sidecar: "), log.end());
        // at returns log.end() for a missing prefix, so a missing Dist record makes the second
        // comparison fail.
        EXPECT_LT(at("Sidecar: "), at("Dist: "));
        EXPECT_LT(at("Dist: "), at("Started server"));
        EXPECT_EQ(*at("Started server"),
                  fmt::format("Started server on port {} for {}", seen->env["PORT"], c.expected));
    }
}

TEST(Sidecar, MissingServerEndsTheProgramWith101) {
    XDisplay display;
    Install install;
    install.remove_server();
    RunningApp app(install, display);
    // With the server file removed, the program must end on its own with exit code 101 within the
    // start time.
    EXPECT_EQ(app.wait_exit(kStart), 101) << app.standard_error();
    // Not among the resources, nor in the source tree: the bare name, looked up on PATH.
    const std::string message = std::string("Failed to start korvi-server sidecar at ") +
                                std::string(kServerFileName) +
                                ": No such file or directory (os error 2)";
    const std::string log = app.log_text();
    EXPECT_THAT(log, HasSubstr("[korvi_desktop][INFO] Sidecar: " + std::string(kServerFileName)));
    std::smatch panic;
    // The panic record names a .cpp location with line and column; the captured rest of that line
    // must be the exact start failure message.
    ASSERT_TRUE(std::regex_search(
        log, panic,
        std::regex(R"(\[korvi_desktop\]\[ERROR\] PANIC at [^\n]+\.cpp:\d+:\d+: ([^\n]*))")))
        << log;
    EXPECT_EQ(panic[1], message);
    EXPECT_THAT(app.standard_error(), HasSubstr(message));
    EXPECT_THAT(log, Not(HasSubstr("Started server")));
}

TEST(Sidecar, ClosingTheLastWindowKillsItsServerBeforeExit) {
    XDisplay display(/*window_manager=*/true);
    Install install;
    RunningApp app(install, display);
    auto port = started_port(app, kStart);
    ASSERT_TRUE(port) << app.standard_error();
    auto seen = server_seen(install, 10s);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(process_alive(seen->pid));
    // The window is found by its exact title Korvi; wmctrl -i -c then asks the window manager to
    // close it by id, as a user would.
    auto id = display.wait_for_window("^Korvi$", kStart);
    ASSERT_TRUE(id);
    display.run({"wmctrl", "-ic", *id});
    EXPECT_EQ(app.wait_exit(30s), 0) << app.standard_error();
    EXPECT_THAT(app.log_text(),
                HasSubstr(fmt::format("Killing server on port {} for window main", *port)));
    // Both the recorded pid and every process running the server file must be gone after exit.
    EXPECT_FALSE(process_alive(seen->pid));
    EXPECT_TRUE(processes_running(install.server_path()).empty());
}

TEST(Sidecar, NoServerOutlivesTheShellEndedByASignal) {
    // Each signal gets a fresh display, install and run; even SIGKILL, which the program cannot
    // handle, must leave the server ending within five seconds.
    for (int signal : {SIGTERM, SIGKILL, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        XDisplay display;
        Install install;
        RunningApp app(install, display);
        ASSERT_TRUE(started_port(app, kStart)) << app.standard_error();
        auto seen = server_seen(install, 10s);
        ASSERT_TRUE(seen);
        ASSERT_TRUE(process_alive(seen->pid));
        app.send_signal(signal);
        ASSERT_TRUE(app.wait_exit(10s));
        EXPECT_TRUE(wait_until([&] { return !process_alive(seen->pid); }, 5s));
        EXPECT_TRUE(processes_running(install.server_path()).empty());
    }
}

}  // namespace
}  // namespace korvi::testing
