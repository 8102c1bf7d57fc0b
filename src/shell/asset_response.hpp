// The answer of the application scheme to one request, computed without a web view.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_table.hpp"

namespace shell {

struct AssetResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
    std::vector<std::uint8_t> body;

    // The first header of that name (compared without case), or nullptr.
    const std::string* header(std::string_view name) const;
};

// `address` is the request's address as text; `origin` the requesting web view's origin, sent
// back in "Access-Control-Allow-Origin" on every answer. A request outside `app_origin` is
// treated as a request for the index page.
AssetResponse respond_with_asset(std::string_view address, std::string_view origin,
                                 const AssetTable& table, std::string_view app_origin);

}  // namespace shell
