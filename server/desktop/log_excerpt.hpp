// The end of the desktop shell's log, for a person to read, edit or leave out of a problem report.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/outcome.hpp"

namespace korvi_server {

inline constexpr std::size_t kExcerptLines = 200;
inline constexpr std::size_t kExcerptBytes = 64 * 1024;

struct LogExcerpt {
    std::string path;
    std::string text;
};

// <data folder>/logs/korvi.log
std::filesystem::path shell_log_file(const std::filesystem::path& data_folder);

// The last whole lines of `tail` that fit in `max_lines` and `max_bytes`. `tail` is the end of a
// file; unless `whole_file`, its first line is taken to be cut and is left out. Bytes that are
// not UTF-8 become U+FFFD first, so the excerpt is always text. When even the last line does not
// fit, its end is kept, cut where a character starts.
std::string last_lines(std::string_view tail, bool whole_file, std::size_t max_lines,
                       std::size_t max_bytes);

// The excerpt of the log at `file`: an empty text when there is no log yet.
Outcome<LogExcerpt> read_log_excerpt(const std::filesystem::path& file,
                                     std::size_t max_lines = kExcerptLines,
                                     std::size_t max_bytes = kExcerptBytes);

// The answer of GET /api/report/log.
nlohmann::json log_answer(const LogExcerpt& excerpt);

}  // namespace korvi_server
