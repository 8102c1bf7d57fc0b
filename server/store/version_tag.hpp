// A note's version tag: the first 16 lowercase hexadecimal digits of the SHA-256 of its bytes.
#pragma once

#include <string>
#include <string_view>

namespace korvi_server {

std::string version_tag(std::string_view bytes);

// Whether text is a well-formed tag (16 lowercase hexadecimal digits).
bool is_version_tag(std::string_view text);

}  // namespace korvi_server
