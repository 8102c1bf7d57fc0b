// The Content-Type of a served file: its leading bytes first, then its name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace shell {

// The type announced by a known leading signature (images, archives, fonts, media, HTML and
// XML), or nothing.
std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> bytes);

// Sniffing decides unless the path ends with ".svg" (an SVG may begin like any XML file); else
// the text after the last "." of the path picks from a short table, and anything unknown is
// "text/html".
std::string_view content_type(std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace shell
