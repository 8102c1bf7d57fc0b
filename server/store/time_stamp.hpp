// UTC time stamps that sort as text, for the names of trash items and snapshots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvi_server {

// Milliseconds since the Unix epoch, from the system clock.
std::int64_t now_ms();

// "20261213T101500Z" (seconds) or "20261213T101500123Z" (with milliseconds).
std::string utc_stamp_seconds(std::int64_t ms);
std::string utc_stamp_millis(std::int64_t ms);

// The milliseconds a stamp of either form names; nothing for any other text.
std::optional<std::int64_t> parse_utc_stamp(std::string_view stamp);

// n random lowercase hexadecimal digits from the kernel's generator.
std::string random_hex(std::size_t n);

}  // namespace korvi_server
