#include "desktop/log_excerpt.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "desktop/small_files.hpp"

namespace korvi_server {

namespace {

std::string valid_utf8(std::string_view bytes) {
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
        return std::string(bytes);
    }
    std::unique_ptr<gchar, decltype(&g_free)> fixed(
        g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), g_free);
    return fixed.get();
}

bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::filesystem::path shell_log_file(const std::filesystem::path& data_folder) {
    return data_folder / "logs" / "korvi.log";
}

std::string last_lines(std::string_view tail, bool whole_file, std::size_t max_lines,
                       std::size_t max_bytes) {
    if (!whole_file) {
        // Leave out the cut first line, unless it is the only one: then its end is all there is.
        auto first_end = tail.find('\n');
        if (first_end != std::string_view::npos && first_end + 1 < tail.size()) {
            tail.remove_prefix(first_end + 1);
        }
    }
    std::string text = valid_utf8(tail);
    if (max_lines == 0 || max_bytes == 0) return {};

    // Walk back over line ends; a final line without '\n' counts as a line too.
    std::size_t start = text.size();
    std::size_t lines = 0;
    std::size_t search_end = text.size();
    if (!text.empty() && text.back() == '\n') search_end = text.size() - 1;
    while (lines < max_lines) {
        std::size_t line_end =
            search_end == 0 ? std::string::npos : text.rfind('\n', search_end - 1);
        std::size_t line_start = line_end == std::string::npos ? 0 : line_end + 1;
        if (text.size() - line_start > max_bytes) break;
        start = line_start;
        ++lines;
        if (line_start == 0) break;
        search_end = line_end;
    }
    if (lines == 0) {
        // One line longer than the limit: its end, from a character's first byte.
        start = text.size() - max_bytes;
        while (start < text.size() && continuation_byte(text[start])) ++start;
    }
    return text.substr(start);
}

Outcome<LogExcerpt> read_log_excerpt(const std::filesystem::path& file, std::size_t max_lines,
                                     std::size_t max_bytes) {
    LogExcerpt excerpt{file.string(), {}};
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return excerpt;
        return file_failure(errno, "Could not read the log", file);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        return file_failure(error, "Could not read the log", file);
    }
    // Enough to find where the first kept line starts, and to replace invalid bytes that
    // shrink nothing: the limit plus one line end before it.
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::size_t want = std::min(size, max_bytes + 1);
    std::string tail(want, '\0');
    std::size_t got = 0;
    while (got < want) {
        ssize_t n =
            ::pread(fd, tail.data() + got, want - got, static_cast<off_t>(size - want + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return file_failure(error, "Could not read the log", file);
        }
        if (n == 0) break;  // the file shrank meanwhile (the shell started it afresh)
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    tail.resize(got);
    excerpt.text = last_lines(tail, want == size && got == want, max_lines, max_bytes);
    return excerpt;
}

nlohmann::json log_answer(const LogExcerpt& excerpt) {
    return {{"path", excerpt.path}, {"text", excerpt.text}};
}

}  // namespace korvi_server
