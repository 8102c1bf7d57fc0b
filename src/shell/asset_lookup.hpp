// Reading the embedded asset table: every lookup decompresses the stored value into a new buffer,
// nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/asset_table.hpp"

namespace shell {

// One Brotli stream, streamed through 4096-byte input and output windows into a new buffer. The
// buffer starts with the expected size as its capacity, or the stored size when that is unknown
// (0); knowing it saves the regrowth copies and fresh pages of a large file. A truncated or
// corrupt stream, or bytes after its end, give nothing.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored,
                                                           std::size_t expected_size = 0);

// The decompressed file under `key`; a value that fails to decompress counts as absent.
std::optional<std::vector<std::uint8_t>> load_asset(const AssetTable& table, std::string_view key);

}  // namespace shell
