// Turning bytes of unknown quality into UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The bytes as UTF-8 text: every byte that is not part of a valid sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);

// Decodes "%XX" escapes (a "%" not followed by two hex digits stays as it is), then makes the
// result valid UTF-8 as above.
std::string percent_decode(std::string_view text);

}  // namespace shell
