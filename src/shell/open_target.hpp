// The shell facility's built-in check of a target to open with the desktop's default handler.
#pragma once

#include <string_view>

#include "shell/result.hpp"

namespace shell {

// The targets the facility opens: mailto:, tel:, http:// and https:// addresses.
inline constexpr std::string_view kOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Whether `target` matches kOpenPattern.
bool open_target_allowed(std::string_view target);

// The validation error for a refused target.
Status validate_open_target(std::string_view target);

}  // namespace shell
