// The origin of a page address, as a server's CORS answer names it.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// scheme "://" host, then ":" port when the address names one other than its scheme's default;
// "null" for data addresses, addresses without a host and text that is no address.
std::string web_origin(std::string_view address);

}  // namespace shell
