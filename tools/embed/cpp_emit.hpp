// Helpers for writing C++ source: literals that survive any bytes, and files written only when
// their content changed (so unchanged inputs do not rebuild the program).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace embed {

// A quoted C++ string literal holding exactly these bytes.
std::string string_literal(std::string_view bytes);

// The same literal as adjacent pieces, one indented line each, for large binary values.
std::string string_literal_lines(std::string_view bytes);

// "{0x1f,0x8b,...}" broken into lines.
std::string byte_array(std::span<const std::uint8_t> bytes);

void write_if_changed(const std::filesystem::path& path, const std::string& content);

}  // namespace embed
