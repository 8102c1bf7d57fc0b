/*
 * Small-file I/O on POSIX descriptors. read_small_file reads a whole file into memory, and
 * write_file_atomically replaces one through a hidden temporary file in the same folder. Both turn
 * errno values into a Failure through file_failure, which tells a full disk from other I/O errors.
 * The helpers in the anonymous namespace answer plain errno values, so their callers choose the
 * message.
 */
#include "desktop/small_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace korvi_server {

namespace {

// Writes everything, retrying short writes and interruptions; an errno value, or 0.
int write_all(int fd, std::string_view content) {
    // A short write returns fewer bytes than asked. The loop drops what was written and retries
    // with the rest until the view is empty.
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

int sync_folder(const std::filesystem::path& folder) {
    // Opening the directory read-only is enough for fsync, which makes the rename's new directory
    // entry durable.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

}  // namespace

Failure file_failure(int error_number, std::string_view what, const std::filesystem::path& path) {
    std::string message =
        std::string(what) + " " + path.string() + ": " + std::strerror(error_number) + ".";
    // EDQUOT, an exceeded quota, is grouped with ENOSPC: in both cases the write had no room.
    if (error_number == ENOSPC || error_number == EDQUOT) {
        return failure(Fault::DiskFull, "disk-full", std::move(message));
    }
    return failure(Fault::Failed, "io-error", std::move(message));
}

Outcome<std::optional<std::string>> read_small_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is an empty optional, not a failure. An existing empty file gives an
        // engaged empty string.
        if (errno == ENOENT) return std::optional<std::string>();
        return file_failure(errno, "Could not read", path);
    }
    std::string content;
    char buffer[16384];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int error = errno;
            ::close(fd);
            return file_failure(error, "Could not read", path);
        }
        if (got == 0) break;
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(content));
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view content) {
    const std::filesystem::path folder = target.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return file_failure(error.value(), "Could not create the folder", folder);

    // A hidden name, so that whoever lists the folder never takes a half-written file for a
    // finished one.
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp replaces the six X's in place with a unique suffix and creates the file
    // exclusively, so temporary then holds the real name used by rename and unlink.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return file_failure(errno, "Could not create a file in", folder);

    int result = write_all(fd, content);
    // Each step runs only if all before it succeeded, and result keeps the first errno. close runs
    // in every case, so the descriptor is released even after a failed write.
    if (result == 0 && ::fsync(fd) != 0) result = errno;
    if (::close(fd) != 0 && result == 0) result = errno;
    if (result == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) result = errno;
    if (result != 0) {
        ::unlink(temporary.c_str());
        return file_failure(result, "Could not write", target);
    }
    // The rename is done; a folder that cannot be flushed leaves it less durable, not wrong.
    sync_folder(folder);
    return done();
}

}  // namespace korvi_server
