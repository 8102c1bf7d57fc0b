// Page addresses read with GLib's URI parser into the canonical parts that URL patterns and the
// origin classification compare.
#pragma once

#include <optional>
#include <string_view>

#include "shell/url_pattern.hpp"

namespace shell {

// Absent when the text is not an absolute address.
std::optional<UrlParts> parse_address(std::string_view text);

}  // namespace shell
