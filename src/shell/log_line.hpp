// Log levels and the one line format shared by every output.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace shell::log {

// Ordered from most to least severe; a record passes when its level is at most the threshold.
enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// Page records number their levels 1 (trace) to 5 (error); anything else is refused.
std::optional<Level> level_from_page(long long page_level);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC, without the line feed.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message);

}  // namespace shell::log
