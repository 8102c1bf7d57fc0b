// What the store accepts as a note's text: UTF-8 within the size limit. A file that is not text
// is refused rather than shown, so that no editor rewrites bytes it could not display.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/outcome.hpp"

namespace korvi_server {

inline constexpr std::size_t kMaxNoteBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxAttachmentBytes = 32 * 1024 * 1024;

// Valid UTF-8 without NUL bytes (a NUL marks a binary file).
bool is_text(std::string_view bytes);

// done, or 413 too-large / 415 not-text naming `shown`.
Status check_note_text(std::string_view bytes, std::string_view shown);

}  // namespace korvi_server
