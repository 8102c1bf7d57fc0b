/*
 * Starts and tears down the outside processes an integration test needs (Xvfb, optionally openbox,
 * the program under test and short helper commands), each launched with posix_spawnp and an
 * environment built explicitly from the test's own. XDisplay learns its display number from Xvfb
 * over a pipe and runs X tools against it through run_command. Install builds a temporary
 * installed layout that its TempDir removes on destruction, and RunningApp launches the program
 * from that layout with output redirected to files in the layout's root. Every wait is a
 * wait_until poll, rechecked every 50 ms until a deadline. RunningApp holds a reference to its
 * Install, so the Install must outlive it.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

// Read when building child environments so that children inherit the test process's variables.
extern char** environ;

namespace korvi::testing {

namespace {

// The returned pointers point into strings, so that vector must stay alive and unchanged until the
// spawn call has returned.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Overrides are applied before unset, so a name that appears in both ends up absent. For example,
// an inherited DISPLAY=:0 with override {DISPLAY, :5} leaves the single entry DISPLAY=:5.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& overrides,
    const std::vector<std::string>& unset = {}, bool inherit = true) {
    std::vector<std::string> env;
    if (inherit) {
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    }
    auto remove = [&](const std::string& name) {
        // Matching on the "NAME=" prefix keeps removal of DISPLAY from also removing a variable
        // such as DISPLAY_X.
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    };
    for (const auto& [name, value] : overrides) {
        remove(name);
        env.push_back(name + "=" + value);
    }
    for (const auto& name : unset) remove(name);
    return env;
}

// argv is copied because pointers needs mutable strings. posix_spawnp searches PATH for args[0],
// and any spawn failure is reported as -1.
pid_t spawn(const std::vector<std::string>& argv_in, std::vector<std::string> env,
            posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<std::string> argv = argv_in;
    auto args = pointers(argv);
    auto envp = pointers(env);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), envp.data()) != 0) return -1;
    return pid;
}

// Killing and then reaping keeps no zombie behind. Non-positive pids are skipped because kill with
// 0 or -1 would signal a process group or every permitted process.
void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
}

}  // namespace

fs::path build_dir() {
    return KORVI_TEST_BUILD_DIR;
}
fs::path fixture_server() {
    return KORVI_TEST_FIXTURE_SERVER;
}

// mkdtemp replaces the XXXXXX in place, so afterwards the pattern holds the name of the directory
// it created.
TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "korvi-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors are swallowed because a destructor must not throw.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// A file that cannot be opened gives empty text, which the polling callers treat as "not there
// yet".
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The condition is checked before the deadline, so it is tested at least once even with a
        // zero timeout.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

bool process_alive(pid_t pid) {
    // Signal 0 only probes whether the pid exists and can be signalled.
    if (::kill(pid, 0) != 0) return false;
    // A zombie has ended already.
    std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    // The command name in parentheses may itself contain ')' or spaces, so the last ')' is used;
    // the state letter sits two characters after it. An unreadable or malformed stat counts as
    // alive.
    auto close = stat.rfind(')');
    return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] != 'Z';
}

std::vector<pid_t> processes_running(const fs::path& program) {
    std::vector<pid_t> found;
    std::error_code error;
    const fs::path wanted = fs::weakly_canonical(program, error);
    // Directories whose exe link cannot be read, such as those of other users' processes, are
    // skipped rather than failing the scan.
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        // Only all-digit names in /proc are process directories.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_error;
        fs::path exe = fs::read_symlink(entry.path() / "exe", link_error);
        if (link_error || exe != wanted) continue;
        pid_t pid = std::stoi(name);
        if (process_alive(pid)) found.push_back(pid);
    }
    return found;
}

std::string run_command(const std::vector<std::string>& argv,
                        const std::vector<std::pair<std::string, std::string>>& env) {
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes stdout into the pipe, discards stderr, and closes its copy of the read end.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = spawn(argv, environment_with(env), &actions);
    posix_spawn_file_actions_destroy(&actions);
    // Without closing the parent's write end, the read loop would never see end of file.
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    close(out[0]);
    // Reaping after draining the pipe avoids a deadlock with a child blocked on a full pipe. If
    // the spawn failed, the output is simply empty.
    if (pid > 0) {
        int status;
        waitpid(pid, &status, 0);
    }
    return text;
}

XDisplay::XDisplay(bool window_manager, std::string_view screen) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // With -displayfd, Xvfb picks a free display and writes its number and a newline to that
    // descriptor.
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                   std::string(screen), "-nolisten", "tcp", "-noreset"},
                  environment_with({}));
    // Closing the parent's write end lets the read loop end at EOF if Xvfb exits before writing.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (xvfb_ <= 0 || number.empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
    if (window_manager) {
        // openbox gets the new display and has XDG_CONFIG_HOME removed from its environment.
        window_manager_ = spawn({"openbox", "--sm-disable"},
                                environment_with({{"DISPLAY", name_}}, {"XDG_CONFIG_HOME"}));
        // Readiness means wmctrl -m names Openbox as the running window manager.
        bool ready = wait_until(
            [&] {
                return run({"wmctrl", "-m"}).find("Openbox") != std::string::npos;
            },
            10s);
        if (!ready) throw std::runtime_error("openbox did not start");
    }
}

XDisplay::~XDisplay() {
    // The window manager goes before its X server; stop ignores the -1 left when none was started.
    stop(window_manager_);
    stop(xvfb_);
}

std::string XDisplay::run(std::vector<std::string> argv) const {
    return run_command(argv, {{"DISPLAY", name_}});
}

std::vector<std::string> XDisplay::windows_named(const std::string& title_regex) const {
    // xdotool prints one window id per line; failure or no match yields no ids.
    std::istringstream ids(run({"xdotool", "search", "--onlyvisible", "--name", title_regex}));
    std::vector<std::string> found;
    for (std::string id; std::getline(ids, id);) {
        if (!id.empty()) found.push_back(id);
    }
    return found;
}

// Returns the first matching id, or nullopt if none appears before the timeout.
std::optional<std::string> XDisplay::wait_for_window(const std::string& title_regex,
                                                     std::chrono::milliseconds timeout) const {
    std::optional<std::string> found;
    wait_until(
        [&] {
            auto ids = windows_named(title_regex);
            if (!ids.empty()) found = ids.front();
            return found.has_value();
        },
        timeout);
    return found;
}

std::optional<XDisplay::Geometry> XDisplay::geometry(const std::string& window_id) const {
    std::string info = run({"xwininfo", "-id", window_id});
    auto field = [&](const char* label) -> std::optional<int> {
        std::smatch match;
        // Matches xwininfo lines such as "Width:    1280", allowing negative positions for
        // off-screen windows. If any of the four fields is missing (for example a bad id giving
        // empty output), the result is nullopt.
        if (!std::regex_search(info, match, std::regex(std::string(label) + R"(:\s+(-?\d+))"))) {
            return std::nullopt;
        }
        return std::stoi(match[1]);
    };
    auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    auto width = field("Width"), height = field("Height");
    if (!x || !y || !width || !height) return std::nullopt;
    return Geometry{*x, *y, *width, *height};
}

Install::Install() {
    fs::create_directories(root() / "bin");
    fs::create_directories(resource_folder() / "binaries");
    fs::create_directories(home());
    fs::create_directories(fixture_dir());
    const fs::path program = build_dir() / "bin" / "korvi-desktop";
    std::error_code error;
    // A hard link keeps /proc/self/exe inside the layout; copy where links are not possible.
    fs::create_hard_link(program, this->program(), error);
    // copy_file throws if the copy also fails.
    if (error) fs::copy_file(program, this->program());
    const fs::path dist = build_dir() / "lib" / "korvi-desktop" / "dist";
    // Without a built dist folder, an empty one is created so the layout still has that folder.
    if (fs::exists(dist)) {
        fs::copy(dist, resource_folder() / "dist", fs::copy_options::recursive);
    } else {
        fs::create_directories(resource_folder() / "dist");
    }
    use_server(fixture_server());
}

fs::path Install::log_file() const {
    // Lies under HOME, so it assumes XDG_DATA_HOME is unset, as RunningApp arranges unless a test
    // sets it.
    return home() / ".local" / "share" / "example.korvi.editor" / "logs" / "korvi.log";
}

void Install::use_server(const fs::path& program) {
    // Removing first is needed because copy_file without overwrite options fails when the
    // destination exists.
    remove_server();
    fs::copy_file(program, server_path());
}

void Install::remove_server() {
    std::error_code ignored;
    fs::remove(server_path(), ignored);
}

RunningApp::RunningApp(const Install& install, const XDisplay& display, Env env,
                       std::vector<std::string> unset)
    : install_(install) {
    Env base = {{"DISPLAY", display.name()},
                {"HOME", install.home().string()},
                {"FIXTURE_DIR", install.fixture_dir().string()}};
    // env is appended after base, and environment_with removes each earlier entry before adding
    // the next, so a name in env overrides the base value.
    base.insert(base.end(), env.begin(), env.end());
    // XDG_DATA_HOME is dropped so the log lands under the layout's HOME.
    unset.push_back("XDG_DATA_HOME");
    // Names given in env are taken out of unset, which is applied last and would otherwise erase
    // them; this is how a test can set XDG_DATA_HOME.
    std::erase_if(unset, [&](const std::string& name) {
        return std::any_of(env.begin(), env.end(), [&](auto& e) { return e.first == name; });
    });
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (install.root() / "stdout.txt").string();
    const std::string err = (install.root() / "stderr.txt").string();
    // Both files live in the install root and are truncated, so each run starts empty and later
    // runs on the same Install overwrite earlier output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_ = spawn({install.program().string()}, environment_with(base, unset), &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0) throw std::runtime_error("cannot start korvi-desktop");
}

RunningApp::~RunningApp() {
    // A reaped pid may already belong to another process, so it is not killed.
    if (!reaped_) stop(pid_);
}

// Polls waitpid without blocking. A normal exit gives its code, and a signal gives 128 plus its
// number, e.g. SIGKILL (9) gives 137. The result is nullopt if the process is still running at the
// timeout.
std::optional<int> RunningApp::wait_exit(std::chrono::milliseconds timeout) {
    std::optional<int> status;
    wait_until(
        [&] {
            if (reaped_) return true;
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                reaped_ = true;
                signalled_ = WIFSIGNALED(raw);
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return true;
            }
            return false;
        },
        timeout);
    return status;
}

void RunningApp::send_signal(int signal) {
    // Skipped after reaping for the same pid-reuse reason as the destructor.
    if (!reaped_) ::kill(pid_, signal);
}

std::string RunningApp::standard_output() const {
    return read_file(install_.root() / "stdout.txt");
}
std::string RunningApp::standard_error() const {
    return read_file(install_.root() / "stderr.txt");
}
std::string RunningApp::log_text() const {
    return read_file(install_.log_file());
}

bool RunningApp::wait_for_log(std::string_view needle, std::chrono::milliseconds timeout) const {
    // The whole log is reread on each poll, and a log not yet created counts as not matching.
    return wait_until([&] { return log_text().find(needle) != std::string::npos; }, timeout);
}

}  // namespace korvi::testing
