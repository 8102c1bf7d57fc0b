/*
 * Starts a program in a child process and learns of an exec failure before spawn returns. spawn
 * turns the candidate paths, arguments and environment into C arrays before forking, so the child
 * only runs execve on data that is already prepared. A child that runs no candidate writes its
 * errno into a close-on-exec pipe, and the parent reads that pipe; end of file means success. kill
 * and wait act on the stored pid until wait records a status.
 */
#include "shell/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shell/os_error.hpp"

extern char** environ;

namespace shell {

std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> merged;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        merged.emplace_back(*entry);
    }
    // Each override removes every entry starting with its "NAME=" and appends its own, so a later
    // override of the same name wins.
    for (const auto& [name, value] : overrides) {
        const std::string prefix = fmt::format("{}=", name);
        std::erase_if(merged, [&](const std::string& e) { return e.starts_with(prefix); });
        merged.push_back(fmt::format("{}{}", prefix, value));
    }
    return merged;
}

std::vector<std::string> exec_candidates(const std::string& program, const char* path_variable) {
    if (program.find('/') != std::string::npos) return {program};
    if (program.empty()) return {};
    // Without PATH the search uses /bin and /usr/bin; with PATH "/usr/bin::/bin", program "ls"
    // gives /usr/bin/ls, ./ls and /bin/ls.
    const std::string_view path = path_variable != nullptr ? path_variable : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    size_t start = 0;
    while (true) {
        const size_t end = path.find(':', start);
        std::string_view folder =
            path.substr(start, end == std::string_view::npos ? end : end - start);
        // An empty PATH element means the working directory.
        candidates.push_back(fmt::format("{}/{}", folder.empty() ? "." : folder, program));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return candidates;
}

namespace {

// The pointers lead into the strings' buffers and end with a null entry, so the strings must
// outlive them and keep their size.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(int report_fd, pid_t parent, bool die_with_parent,
                             int descriptor_limit, const std::vector<char*>& candidates,
                             char* const* argv, char* const* envp) {
    sigset_t all;
    sigemptyset(&all);
    // The signal mask survives both fork and exec, so it is emptied here so that the new program
    // does not start with signals blocked.
    sigprocmask(SIG_SETMASK, &all, nullptr);
    signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec
    if (die_with_parent) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the parent is already gone
    }
    // Nothing of ours but the standard streams passes into the new program. Kernels before 5.11
    // lack the close-on-exec form of close_range: mark each descriptor up to the limit instead.
    if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
        for (int fd = 3; fd < descriptor_limit; ++fd) {
            int flags = fcntl(fd, F_GETFD);
            if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    int error_number = ENOENT;
    bool denied = false;
    for (char* candidate : candidates) {
        // The null entry that ends the list stops the loop; an empty program gives no candidates,
        // so the child reports ENOENT.
        if (candidate == nullptr) break;
        execve(candidate, argv, envp);
        error_number = errno;
        if (error_number == EACCES) denied = true;
        // Like execvp: go on past files that are missing here, stop at anything else.
        if (error_number != ENOENT && error_number != ENOTDIR && error_number != EACCES) break;
    }
    // An EACCES met on an earlier candidate is reported instead of a later missing file, as a
    // permission error.
    if (denied && (error_number == ENOENT || error_number == ENOTDIR)) error_number = EACCES;
    ssize_t ignored = write(report_fd, &error_number, sizeof error_number);
    (void)ignored;
    _exit(127);
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnRequest& request) {
    std::vector<std::string> candidate_strings =
        exec_candidates(request.program, std::getenv("PATH"));
    std::vector<char*> candidates = pointers(candidate_strings);
    std::vector<std::string> arg_strings{request.program};
    arg_strings.insert(arg_strings.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv = pointers(arg_strings);
    std::vector<std::string> env_strings = merged_environment(request.env);
    std::vector<char*> envp = pointers(env_strings);

    int report[2];
    // A successful execve closes the child's write end because the pipe is close-on-exec; the
    // parent then reads end of file.
    if (pipe2(report, O_CLOEXEC) != 0) return Error{os_error_text(errno)};
    // Taken before fork so that the child can compare it with getppid after asking for the
    // parent-death signal.
    const pid_t parent = getpid();
    const long open_max = sysconf(_SC_OPEN_MAX);
    // Caps the fallback loop in the child at 1 << 20 descriptors, also when sysconf reports no
    // limit.
    const int descriptor_limit = open_max > 0 && open_max < (1 << 20) ? int(open_max) : 1 << 20;
    const pid_t pid = fork();
    if (pid < 0) {
        int error_number = errno;
        close(report[0]);
        close(report[1]);
        return Error{os_error_text(error_number)};
    }
    if (pid == 0) {
        close(report[0]);
        exec_child(report[1], parent, request.die_with_parent, descriptor_limit, candidates,
                   argv.data(), envp.data());
    }
    // The parent must close its own write end, or the read below would never see end of file.
    close(report[1]);
    int error_number = 0;
    ssize_t got;
    do {
        got = read(report[0], &error_number, sizeof error_number);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // A full errno-sized read means that exec failed. The child has already exited with 127, so it
    // is reaped here before the error is returned.
    if (got == static_cast<ssize_t>(sizeof error_number)) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return Error{os_error_text(error_number)};
    }
    return ChildProcess(pid);
}

bool ChildProcess::kill() {
    return pid_ > 0 && !status_ && ::kill(pid_, SIGKILL) == 0;
}

std::optional<int> ChildProcess::wait() {
    // A recorded status is returned again without calling waitpid, so a pid is never reaped twice.
    if (pid_ <= 0 || status_) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    status_ = status;
    return status;
}

}  // namespace shell
