// The C library's description of an error number, as "<description> (os error <n>)".
#pragma once

#include <string>

namespace shell {

std::string os_error_text(int error_number);

}  // namespace shell
