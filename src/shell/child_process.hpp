// A child process started with fork and exec. The handle owns nothing that keeps the process
// alive: dropping it leaves the process running; kill() and wait() stop and reap it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/result.hpp"

namespace shell {

struct SpawnRequest {
    std::string program;  // a path, or a bare name looked up on PATH
    std::vector<std::string> args;
    // Set on top of the inherited environment, in order, each replacing a variable of its name.
    std::vector<std::pair<std::string, std::string>> env;
    // The child gets SIGKILL when the thread that started it ends (the kernel's parent-death
    // signal); start such children from the main thread.
    bool die_with_parent = true;
};

class ChildProcess {
  public:
    // An exec failure is known before this returns: the error text is the C library's
    // description of the error number with the number, "No such file or directory (os error 2)".
    static Result<ChildProcess> spawn(const SpawnRequest& request);

    ChildProcess(ChildProcess&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, {})) {}
    ChildProcess& operator=(ChildProcess&& other) noexcept {
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, {});
        return *this;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() = default;

    pid_t pid() const { return pid_; }
    // SIGKILL; false when the signal could not be sent. A reaped process is not signalled: its
    // number may already belong to another process.
    bool kill();
    // Reaps once; the raw wait status (kept for later calls), or nothing on failure.
    std::optional<int> wait();

  private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_;
    std::optional<int> status_;
};

// The environment "NAME=value" list: the current one with the given variables replaced or added.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides);

// Candidate files for a program: itself when it holds a "/", else each PATH folder joined with it.
std::vector<std::string> exec_candidates(const std::string& program, const char* path_variable);

}  // namespace shell
