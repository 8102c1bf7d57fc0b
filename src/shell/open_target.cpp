/*
 * Checks a target against kOpenPattern, compiled once into a static regex. A mismatch becomes an
 * error naming both the target and the pattern.
 */
#include "shell/open_target.hpp"

#include <fmt/format.h>

#include <regex>
#include <string>

namespace shell {

bool open_target_allowed(std::string_view target) {
    static const std::regex pattern(std::string(kOpenPattern), std::regex::ECMAScript);
    return std::regex_search(target.begin(), target.end(), pattern);
}

Status validate_open_target(std::string_view target) {
    if (open_target_allowed(target)) return success();
    return Error{
        fmt::format("failed to validate the target to open: `{}` does not match the "
                    "allowed pattern {}",
                    target, kOpenPattern)};
}

}  // namespace shell
