#include "store/atomic_file.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "core/io_failure.hpp"
#include "store/file_ops.hpp"
#include "store/time_stamp.hpp"

namespace korvi_server {

namespace {

constexpr std::string_view kPrefix = ".korvi-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kRandomDigits = 12;

// 0, or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The process id in a temporary name; -1 for a name that is not one.
long temporary_owner(std::string_view name) {
    if (name.size() <= kPrefix.size() + kSuffix.size() ||
        name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix) {
        return -1;
    }
    std::string_view middle =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    std::size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 10) return -1;
    std::string_view pid = middle.substr(0, dash), random = middle.substr(dash + 1);
    if (random.size() != kRandomDigits) return -1;
    long value = 0;
    for (char c : pid) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    for (char c : random) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return -1;
    }
    return value;
}

bool owner_is_gone(long pid) {
    if (pid <= 0 || pid > 0x7fffffff) return true;
    if (pid == getpid()) return false;  // a write of this very process may be in flight
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view bytes, Existing existing,
                             std::string_view shown) {
    const char* action = existing == Existing::Replace ? "save" : "create";
    std::string folder = parent_folder(path);
    struct stat old {};
    bool had_old = false;
    if (existing == Existing::Replace) {
        if (stat(path.c_str(), &old) == 0) {
            had_old = true;
            if (S_ISDIR(old.st_mode)) return io_failure(EISDIR, action, shown);
            // A file the person made read-only stays as it is, although the folder would allow
            // replacing it.
            if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
                return io_failure(errno, action, shown);
            }
        } else if (errno != ENOENT) {
            return io_failure(errno, action, shown);
        }
    }

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = fmt::format("{}/{}{}-{}{}", folder, kPrefix, getpid(),
                                random_hex(kRandomDigits), kSuffix);
        // 0666: the umask takes off what the person does not want others to have.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 8)) return io_failure(errno, action, shown);
    }
    auto fail = [&](int error) -> Status {
        if (fd >= 0) close(fd);
        unlink(temporary.c_str());
        return io_failure(error, action, shown);
    };
    if (int error = write_all(fd, bytes)) return fail(error);
    if (had_old) {
        // Only a privileged process can give the file back to its owner; for others the new
        // file stays theirs, which is no loss. (Owner first: a change of owner clears set-id bits.)
        if (old.st_uid != geteuid() || old.st_gid != getegid()) {
            if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            }
        }
        if (fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
    }
    if (fsync(fd) != 0) return fail(errno);
    int closed = close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);

    if (existing == Existing::Replace) {
        if (rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    } else if (int error = rename_unless_taken(temporary, path)) {
        return fail(error);
    }
    sync_folder(folder);
    return done();
}

bool is_temporary_name(std::string_view name) {
    return temporary_owner(name) >= 0;
}

std::size_t remove_leftover_temporaries(const std::string& root) {
    std::size_t removed = 0;
    std::vector<std::string> folders{root};
    while (!folders.empty()) {
        std::string folder = std::move(folders.back());
        folders.pop_back();
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        DIR* dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            continue;
        }
        bool at_top = folder == root;
        while (dirent* entry = readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                // Our own hidden folder at the top, and no other program's hidden folders.
                if (name.front() != '.' || (at_top && name == ".korvi")) {
                    folders.push_back(folder + "/" + entry->d_name);
                }
            } else if (type == DT_REG) {
                long owner = temporary_owner(name);
                if (owner >= 0 && owner_is_gone(owner) && unlinkat(fd, entry->d_name, 0) == 0) {
                    ++removed;
                }
            }
        }
        closedir(dir);
    }
    return removed;
}

}  // namespace korvi_server
