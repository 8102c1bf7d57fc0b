/*
 * Implements the store's file-system steps on absolute paths: reading a whole file within a byte
 * limit, renaming without replacing, moving across file systems, creating chains of folders and
 * flushing folders to disk. Every failure becomes a Status or Outcome through io_failure, named in
 * messages by the caller's `shown`. Renames all go through rename_unless_taken, which tries
 * renameat2 with RENAME_NOREPLACE and, where that is unsupported, falls back to a hard link plus
 * unlink, and only then to a look followed by a rename. A folder flush follows each successful
 * rename, copy, unlink or new folder, so the changed entries survive a power cut.
 */
#include "store/file_ops.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "core/io_failure.hpp"
#include "store/atomic_file.hpp"

namespace korvi_server {

namespace {

// Owns one descriptor and closes it when it leaves scope, so each early return in read_file
// releases the file; copying is deleted so it is never closed twice, and a negative value from a
// failed open is held but never closed.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The errors renameat2 gives when the call or its flag is unsupported, as opposed to a real
// refusal such as EEXIST; only these send rename_unless_taken to the fallback.
bool lacks_noreplace(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

// True when anything, a dangling link included, sits at `path`, and also when lstat fails for any
// reason but ENOENT, so an entry that cannot be examined counts as taken rather than being
// replaced.
bool exists_no_follow(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Copies a file across file systems: the copy is written atomically (never replacing), then the
// original removed.
Status copy_then_remove(const std::string& from, const std::string& to, std::string_view shown) {
    struct stat st;
    // lstat, not stat, so that a link is copied as a link rather than as its target.
    if (lstat(from.c_str(), &st) != 0) return io_failure(errno, "move", shown);
    // Folders are not copied; answering EXDEV keeps the refusal the caller would have had from the
    // rename.
    if (S_ISDIR(st.st_mode)) return io_failure(EXDEV, "move", shown);
    if (S_ISLNK(st.st_mode)) {
        // A link's st_size is the length of its target; readlink adds no terminating NUL, so its
        // result is taken at the returned length n.
        std::vector<char> target(static_cast<std::size_t>(st.st_size) + 1);
        ssize_t n = readlink(from.c_str(), target.data(), target.size());
        if (n < 0) return io_failure(errno, "move", shown);
        if (symlink(std::string(target.data(), static_cast<std::size_t>(n)).c_str(), to.c_str()) !=
            0) {
            return io_failure(errno, "move", shown);
        }
        // The new link is an entry in `to`'s folder, so that folder is flushed before the original
        // goes.
        sync_folder(parent_folder(to));
    } else {
        // No limit beyond what fits in memory: this only runs for trash and moves across mounts.
        auto bytes = read_file(from, static_cast<std::size_t>(-1) / 2, shown);
        if (!bytes) return bytes.failure();
        // Refuse keeps the no-replace rule across file systems: an existing `to` fails instead of
        // being overwritten.
        Status written = write_file_atomically(to, bytes->bytes, Existing::Refuse, shown);
        if (!written) return written;
        // The copy was created with 0666 less the umask; the original's permission, setuid, setgid
        // and sticky bits (07777) are carried over.
        chmod(to.c_str(), st.st_mode & 07777);
    }
    // The original is removed only after the copy is durable; if that fails the copy is unlinked,
    // so exactly one of the two remains.
    if (unlink(from.c_str()) != 0) {
        int error = errno;
        unlink(to.c_str());  // the original stays; no second copy is left behind
        return io_failure(error, "move", shown);
    }
    sync_folder(parent_folder(from));
    return done();
}

}  // namespace

// Truncates to whole milliseconds: 12 s and 345 678 901 ns give 12345.
std::int64_t mtime_ms(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::string parent_folder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // A path with no slash, such as "a", answers the current folder ".".
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

Outcome<FileBytes> read_file(const std::string& path, std::size_t limit, std::string_view shown) {
    // O_NONBLOCK: opening a named pipe must not wait for a writer.
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return io_failure(errno, "read", shown);
    struct stat st;
    // fstat on the open descriptor, so the type and size checks apply to the very file that is
    // read even if the path is swapped meanwhile.
    if (fstat(fd.get(), &st) != 0) return io_failure(errno, "read", shown);
    if (S_ISDIR(st.st_mode)) return io_failure(EISDIR, "read", shown);
    if (!S_ISREG(st.st_mode)) {
        return failure(Fault::Unsupported, "not-text",
                       fmt::format("{} is not a regular file, so it cannot be read.", shown));
    }
    auto too_large = [&] {
        return failure(Fault::TooLarge, "too-large",
                       fmt::format("{} is larger than {} bytes.", shown, limit));
    };
    // Checked before any byte is read, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
    FileBytes result;
    result.mtime_ms = mtime_ms(st);
    // Sized from fstat, so an unchanged file fills the buffer in one pass and the next read, of
    // zero bytes, ends the loop.
    result.bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (true) {
        // The file may have grown since fstat: keep reading until the end, within the limit.
        if (got == result.bytes.size()) {
            // A full buffer is doubled, to at least 4096 bytes: a file empty at fstat gets 4096,
            // one that grew past 5000 bytes gets 10000.
            if (got > limit) return too_large();
            result.bytes.resize(std::max<std::size_t>(got * 2, 4096));
        }
        ssize_t n = read(fd.get(), result.bytes.data() + got, result.bytes.size() - got);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_failure(errno, "read", shown);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The buffer may have run past `limit` after growing, so the bytes actually read are checked
    // once more.
    if (got > limit) return too_large();
    result.bytes.resize(got);
    result.size = got;
    return result;
}

// Answers 0 or an errno; only the unsupported-flag errors reach the fallback, so EEXIST or EXDEV
// from renameat2 go to the caller unchanged.
int rename_unless_taken(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (!lacks_noreplace(errno)) return errno;
    return rename_unless_taken_without_flag(from, to);
}

int rename_unless_taken_without_flag(const std::string& from, const std::string& to) {
    // A file can still be placed without a gap: a hard link fails on a taken name.
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) {
        // link fails with EEXIST on a taken name; once it succeeds, unlinking `from` leaves the
        // file under its new name alone.
        if (link(from.c_str(), to.c_str()) == 0) {
            unlink(from.c_str());
            return 0;
        }
        // A taken name, another file system or a missing source would fail the rename too, so they
        // are answered now; other link errors (no hard links) go on to the look and rename.
        if (errno == EEXIST || errno == EXDEV || errno == ENOENT) return errno;
    }
    // No hard links either (or a folder): check, then rename. Only here is there a gap.
    if (exists_no_follow(to)) return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace {

// The destination folder is flushed first; the source folder is flushed as well only when it
// differs, so a rename within one folder flushes once.
void sync_both(const std::string& from, const std::string& to) {
    std::string to_folder = parent_folder(to);
    sync_folder(to_folder);
    std::string from_folder = parent_folder(from);
    if (from_folder != to_folder) sync_folder(from_folder);
}

}  // namespace

Status rename_no_replace(const std::string& from, const std::string& to, std::string_view shown) {
    if (int error = rename_unless_taken(from, to)) return io_failure(error, "move", shown);
    sync_both(from, to);
    return done();
}

Status move_no_replace(const std::string& from, const std::string& to, std::string_view shown) {
    int error = rename_unless_taken(from, to);
    // Only a cross-device refusal turns into a copy; every other error is answered as it is.
    if (error == EXDEV) return copy_then_remove(from, to, shown);
    if (error) return io_failure(error, "move", shown);
    sync_both(from, to);
    return done();
}

// Walks `missing` one segment at a time: below "/n" with "a/b" it makes "/n/a", then "/n/a/b".
// stat follows links, so an existing link to a folder is accepted; anything else at a name is
// ENOTDIR.
Status make_folders(const std::string& below, std::string_view missing, std::string_view shown) {
    std::string current = below;
    std::size_t start = 0;
    while (start < missing.size()) {
        std::size_t end = missing.find('/', start);
        if (end == std::string_view::npos) end = missing.size();
        std::string parent = current;
        current.append("/").append(missing.substr(start, end - start));
        if (mkdir(current.c_str(), 0777) != 0) {
            int error = errno;
            struct stat st;
            if (error != EEXIST) return io_failure(error, "create the folder for", shown);
            if (stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                return io_failure(ENOTDIR, "create the folder for", shown);
            }
        } else {
            // A new folder is an entry in its parent, which is flushed so the entry survives a
            // power cut.
            sync_folder(parent);
        }
        start = end + 1;
    }
    return done();
}

void sync_folder(const std::string& folder) {
    // O_DIRECTORY makes a path that is not a folder fail to open, and it is then skipped.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

Status remove_file(const std::string& path, std::string_view shown) {
    if (unlink(path.c_str()) != 0) return io_failure(errno, "remove", shown);
    return done();
}

}  // namespace korvi_server
