/*
 * Gives levels their printed names, maps the page numbering onto Level, and builds the single text
 * line every output writes.
 */
#include "shell/log_line.hpp"

#include <fmt/format.h>

#include <ctime>

namespace shell::log {

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    // Reached only for a value outside the named levels, such as one cast from an int.
    return "UNKNOWN";
}

std::optional<Level> level_from_page(long long page_level) {
    // The page scale runs opposite to Level: page 1 is Trace (5) and page 5 is Error (1).
    switch (page_level) {
        case 1:
            return Level::Trace;
        case 2:
            return Level::Debug;
        case 3:
            return Level::Info;
        case 4:
            return Level::Warn;
        case 5:
            return Level::Error;
        default:
            return std::nullopt;
    }
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    // gmtime_r fills a caller-owned struct, so concurrent calls do not share a result. tm_year
    // counts from 1900 and tm_mon from 0, which is why the offsets are added below.
    gmtime_r(&seconds, &utc);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target,
                       level_name(level), message);
}

}  // namespace shell::log
