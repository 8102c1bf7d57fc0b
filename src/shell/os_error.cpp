#include "shell/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace shell {

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

}  // namespace shell
