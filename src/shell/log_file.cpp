/*
 * Keeps one log file under a byte cap by deleting and recreating it, with no older copy kept.
 * write_line queues each line in pending_, opens the file if needed, rotates when must_rotate says
 * so, and drains the queue, advancing size_ by what write accepted. open and rotate both end in
 * open_for_append, which takes the current size from fstat.
 */
#include "shell/log_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/os_error.hpp"

namespace shell::log {

namespace {

Error io_error(std::string_view what, const std::filesystem::path& path, int error_number) {
    return Error{fmt::format("{} {}: {}", what, path.string(), os_error_text(error_number))};
}

}  // namespace

RotatingFile::RotatingFile(std::filesystem::path path, std::uint64_t cap)
    : path_(std::move(path)), cap_(cap) {}

RotatingFile::~RotatingFile() {
    if (fd_ >= 0) ::close(fd_);
}

Status RotatingFile::open() {
    if (auto opened = open_for_append(); !opened) return opened;
    if (size_ >= cap_) return rotate();
    return success();
}

Status RotatingFile::open_for_append() {
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return io_error("cannot open log file", path_, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // errno is saved because close may overwrite it.
        int error_number = errno;
        ::close(fd);
        return io_error("cannot read the size of log file", path_, error_number);
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(info.st_size);
    return success();
}

Status RotatingFile::rotate() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // A file that is already gone counts as deleted. On any other failure fd_ stays -1, so the
    // next write_line tries to reopen.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        return io_error("cannot delete log file", path_, errno);
    }
    return open_for_append();
}

Status RotatingFile::write_line(std::string_view line) {
    // Queued before any step can fail, so an open, rotate or write error leaves the line pending
    // for the next call.
    pending_.append(line);
    pending_.push_back('\n');
    if (fd_ < 0) {
        if (auto opened = open_for_append(); !opened) return opened;
    }
    // With cap 100 and size 90, an 11-byte pending text rotates (101 > 100) but a 10-byte one is
    // appended.
    if (must_rotate(size_, pending_.size(), cap_)) {
        if (auto rotated = rotate(); !rotated) return rotated;
    }
    while (!pending_.empty()) {
        ssize_t written = ::write(fd_, pending_.data(), pending_.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return io_error("cannot write log file", path_, errno);
        }
        size_ += static_cast<std::uint64_t>(written);
        pending_.erase(0, static_cast<size_t>(written));
    }
    return success();
}

}  // namespace shell::log
