// Z85, the ZeroMQ Base-85 text encoding: four bytes become five printable characters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace shell {

// Absent when the length is not a multiple of four, which Z85 cannot encode.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace shell
