// Integration test harness: the real korvi-desktop in a temporary installed layout, on a private
// X display, with a chosen server program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvi::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr std::string_view kServerFileName = "korvi-server-x86_64-unknown-linux-gnu";

// Paths of the build under test (set by CMake).
fs::path build_dir();
fs::path fixture_server();

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Runs a command and returns its standard output (empty on failure).
std::string run_command(const std::vector<std::string>& argv,
                        const std::vector<std::pair<std::string, std::string>>& env = {});

// A private Xvfb display for one test, optionally with the openbox window manager.
class XDisplay {
  public:
    explicit XDisplay(bool window_manager = false, std::string_view screen = "1920x1200x24");
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    const std::string& name() const { return name_; }
    // A command run against this display (xdotool, wmctrl, xwininfo, xprop).
    std::string run(std::vector<std::string> argv) const;
    // X window ids of visible windows whose title matches the regular expression.
    std::vector<std::string> windows_named(const std::string& title_regex) const;
    std::optional<std::string> wait_for_window(const std::string& title_regex,
                                               std::chrono::milliseconds timeout) const;

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<Geometry> geometry(const std::string& window_id) const;

  private:
    pid_t xvfb_ = -1;
    pid_t window_manager_ = -1;
    std::string name_;
};

// korvi-desktop laid out as installed: <root>/bin/korvi-desktop beside
// <root>/lib/korvi-desktop/{binaries,dist}, with HOME in <root>/home.
class Install {
  public:
    Install();
    const fs::path& root() const { return temp_.path(); }
    fs::path program() const { return root() / "bin" / "korvi-desktop"; }
    fs::path resource_folder() const { return root() / "lib" / "korvi-desktop"; }
    fs::path server_path() const { return resource_folder() / "binaries" / kServerFileName; }
    fs::path home() const { return root() / "home"; }
    fs::path fixture_dir() const { return root() / "fixture"; }
    fs::path log_file() const;

    // Puts a copy of the program at the server's place (the fixture server by default).
    void use_server(const fs::path& program);
    void remove_server();

  private:
    TempDir temp_;
};

// One run of korvi-desktop. Standard output and error go to files read on demand.
class RunningApp {
  public:
    using Env = std::vector<std::pair<std::string, std::string>>;

    // env is set on top of a small base (PATH, DISPLAY, HOME, FIXTURE_DIR, sanitizer options);
    // names in unset are removed after that.
    RunningApp(const Install& install, const XDisplay& display, Env env = {},
               std::vector<std::string> unset = {});
    ~RunningApp();

    pid_t pid() const { return pid_; }
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);  // the exit status, or none
    bool exited_by_signal() const { return signalled_; }
    void send_signal(int signal);

    std::string standard_output() const;
    std::string standard_error() const;
    std::string log_text() const;
    bool wait_for_log(std::string_view needle, std::chrono::milliseconds timeout) const;

  private:
    const Install& install_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool signalled_ = false;
};

std::string read_file(const fs::path& path);
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
bool process_alive(pid_t pid);
// Processes whose program file is the given path.
std::vector<pid_t> processes_running(const fs::path& program);

}  // namespace korvi::testing
