// The version of this shell layer, reported to pages as the runtime version.
#pragma once

#include <string_view>

namespace shell {

inline constexpr std::string_view kShellVersion = "0.1.0";

}  // namespace shell
