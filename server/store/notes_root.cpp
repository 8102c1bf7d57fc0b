/*
 * Decides whether the configured notes folder is usable and finds where API paths really are
 * inside it. folder_state classifies the folder by stat, open and an access check, and
 * NotesRoot::open accepts only a ready folder and keeps its realpath. locate resolves the nearest
 * existing folder of a path and records the folders still missing, then inspects the entry itself
 * with lstat. Each resolved path is checked against the root by check_inside. make_parents and
 * own_folder create folders.
 */
#include "store/notes_root.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/io_failure.hpp"
#include "store/atomic_file.hpp"
#include "store/file_ops.hpp"
#include "store/note_path.hpp"

namespace korvi_server {

namespace {

// realpath(3) into a string; nothing on failure, errno set.
std::optional<std::string> real_path(const std::string& path) {
    // With a null buffer, realpath allocates the result, which is copied and then released with
    // free.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string result(resolved);
    free(resolved);
    return result;
}

// True when any segment starts with a dot, so "a/.git/x" and ".korvi" count but "a.b/c" does not,
// because only the first character and the characters right after a slash are tested.
bool has_hidden_segment(std::string_view path) {
    std::size_t start = 0;
    while (start < path.size()) {
        if (path[start] == '.') return true;
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return false;
}

}  // namespace

std::string_view FolderState::code() const {
    switch (condition) {
        case FolderCondition::Ready:
            return "ready";
        case FolderCondition::Missing:
            return "folder-missing";
        case FolderCondition::NotAFolder:
            return "not-a-folder";
        case FolderCondition::Unreadable:
            return "folder-unreadable";
    }
    return "folder-unreadable";
}

Failure FolderState::refusal() const {
    return failure(Fault::Unavailable, std::string(code()), message);
}

FolderState folder_state(const std::string& folder) {
    FolderState state;
    state.folder = folder;
    struct stat st;
    if (folder.empty() || stat(folder.c_str(), &st) != 0) {
        int error = folder.empty() ? ENOENT : errno;
        // ENOTDIR means a folder on the configured path is a file, and that is also reported as
        // missing.
        if (error == ENOENT || error == ENOTDIR) {
            state.condition = FolderCondition::Missing;
            state.message = folder.empty()
                                ? std::string("No notes folder was named (REPO_PATH is empty).")
                                : fmt::format("The notes folder {} does not exist.", folder);
        } else {
            state.condition = FolderCondition::Unreadable;
            state.message =
                fmt::format("The notes folder {} cannot be reached: {}.", folder, strerror(error));
        }
        return state;
    }
    if (!S_ISDIR(st.st_mode)) {
        state.condition = FolderCondition::NotAFolder;
        state.message = fmt::format("{} is a file, not a folder.", folder);
        return state;
    }
    // Listing needs read permission, and reaching the files in it search permission.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) close(fd);
    if (!error && faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0) error = errno;
    if (error) {
        state.condition = FolderCondition::Unreadable;
        state.message =
            fmt::format("The notes folder {} cannot be read: {}.", folder, strerror(error));
        return state;
    }
    state.condition = FolderCondition::Ready;
    return state;
}

Outcome<NotesRoot> NotesRoot::open(const std::string& folder) {
    FolderState state = folder_state(folder);
    if (!state.ready()) return state.refusal();
    auto real = real_path(folder);
    if (!real) {
        // errno is saved first because folder_state below may overwrite it.
        int error = errno;
        // It changed between the two looks: report it as it is now.
        FolderState now = folder_state(folder);
        return now.ready() ? io_failure(error, "open", folder) : now.refusal();
    }
    return NotesRoot(std::move(*real));
}

std::optional<std::string_view> NotesRoot::inside(std::string_view real) const {
    // For the root "/n", "/n" gives an empty path and "/n/a/b" gives "a/b". "/notes" gives nothing
    // because the character after the prefix is not a slash.
    if (real == real_) return std::string_view();
    if (real_ == "/") return real.substr(1);
    if (real.size() > real_.size() && real.substr(0, real_.size()) == real_ &&
        real[real_.size()] == '/') {
        return real.substr(real_.size() + 1);
    }
    return std::nullopt;
}

Status NotesRoot::check_inside(std::string_view real, std::string_view shown) const {
    auto below = inside(real);
    if (!below) {
        return failure(
            Fault::Forbidden, "outside",
            fmt::format("{} leads outside the notes folder (through a symbolic link).", shown));
    }
    // Only the part below the root is tested, so a root that itself lies under a hidden folder is
    // still accepted.
    if (has_hidden_segment(*below)) {
        return failure(
            Fault::Forbidden, "hidden-path",
            fmt::format("{} leads into a hidden folder (through a symbolic link).", shown));
    }
    return done();
}

Outcome<Location> NotesRoot::locate(std::string_view path) const {
    Location at;
    at.path = std::string(path);
    std::string_view name = name_of(path);

    // The nearest existing folder on the way, with its links resolved.
    std::string_view folder = folder_of(path);
    std::string missing;
    // Walks up one folder at a time until realpath succeeds. For "a/b/c.md" where only "a" exists,
    // "a/b" fails with ENOENT, so missing becomes "b" and folder becomes "a". Then "a" resolves,
    // existing becomes its real path and entry ends in "/b/c.md".
    while (true) {
        std::string lexical = folder.empty() ? real_ : fmt::format("{}/{}", real_, folder);
        auto real = real_path(lexical);
        if (real) {
            Status ok = check_inside(*real, path);
            if (!ok) return ok.failure();
            struct stat st;
            if (stat(real->c_str(), &st) != 0) return io_failure(errno, "find", path);
            if (!S_ISDIR(st.st_mode)) return io_failure(ENOTDIR, "find", path);
            at.existing = std::move(*real);
            break;
        }
        if (errno != ENOENT) return io_failure(errno, "find", path);
        if (folder.empty()) return io_failure(ENOENT, "find", path);  // the folder itself went
        missing = missing.empty() ? std::string(name_of(folder))
                                  : fmt::format("{}/{}", name_of(folder), missing);
        folder = folder_of(folder);
    }
    at.missing = std::move(missing);
    at.entry = at.missing.empty() ? fmt::format("{}/{}", at.existing, name)
                                  : fmt::format("{}/{}/{}", at.existing, at.missing, name);
    // With existing "/", the formats would give "//x", so one slash is dropped.
    if (at.existing == "/") at.entry.erase(0, 1);
    at.real = at.entry;
    // Under a folder that is still to be made, the entry cannot exist, so it is not looked at.
    if (!at.missing.empty()) return at;

    struct stat st;
    // lstat is used rather than stat, so a symbolic link is seen as itself and its target is
    // examined separately below.
    if (lstat(at.entry.c_str(), &st) != 0) {
        if (errno == ENOENT) return at;
        return io_failure(errno, "find", path);
    }
    at.exists = true;
    if (S_ISLNK(st.st_mode)) {
        at.is_link = true;
        auto real = real_path(at.entry);
        // A link whose target is missing stays marked as existing but dangling. real stays the
        // link's own entry and is_folder stays false.
        if (!real) {
            if (errno != ENOENT) return io_failure(errno, "find", path);
            at.dangling = true;
            return at;
        }
        Status ok = check_inside(*real, path);
        if (!ok) return ok.failure();
        // stat on the target replaces the link's own stat, so is_folder describes where the link
        // leads.
        if (stat(real->c_str(), &st) != 0) return io_failure(errno, "find", path);
        at.real = std::move(*real);
    }
    at.is_folder = S_ISDIR(st.st_mode);
    return at;
}

Status NotesRoot::make_parents(const Location& location) const {
    if (location.missing.empty()) return done();
    return make_folders(location.existing, location.missing, location.path);
}

Outcome<std::string> NotesRoot::own_folder(std::string_view sub) const {
    std::string korvi = real_ + "/.korvi";
    std::string wanted = fmt::format("{}/{}", korvi, sub);
    struct stat st;
    // Because this uses lstat, a symbolic link of that name does not count as the subfolder
    // already existing.
    if (lstat(wanted.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return wanted;
    if (lstat(korvi.c_str(), &st) != 0) {
        if (errno != ENOENT) return io_failure(errno, "open", korvi);
        // EEXIST is accepted, so a folder made by another caller in the meantime does not fail the
        // call.
        if (mkdir(korvi.c_str(), 0777) != 0 && errno != EEXIST) {
            return io_failure(errno, "create", korvi);
        }
        sync_folder(real_);
    } else if (!S_ISDIR(st.st_mode)) {
        // A file or a link of that name is not ours to replace.
        return io_failure(ENOTDIR, "use", korvi);
    }
    std::string ignore = korvi + "/.gitignore";
    // The .gitignore is written only when no entry of that name exists. A refusal with the code
    // "exists" means it appeared in the meantime, and it is accepted.
    if (lstat(ignore.c_str(), &st) != 0) {
        Status written = write_file_atomically(ignore, "*\n", Existing::Refuse, ignore);
        if (!written && written.failure().code != "exists") return written.failure();
    }
    Status made = make_folders(korvi, sub, wanted);
    if (!made) return made.failure();
    return wanted;
}

}  // namespace korvi_server
