/*
 * Builds the application scheme's reply from the request address alone. The query and fragment are
 * cut off, the app origin prefix is stripped, and the rest goes to resolve_asset. A found asset
 * becomes a 200 with its content type and an optional policy header. A miss becomes a 500 with a
 * plain-text message. Every reply starts with Access-Control-Allow-Origin.
 */
#include "shell/asset_response.hpp"

#include <glib.h>

#include "shell/asset_resolver.hpp"

namespace shell {

const std::string* AssetResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The length test is needed because g_ascii_strncasecmp compares only name.size() bytes;
        // without it "Content-Type-X" would match "Content-Type".
        if (key.size() == name.size() &&
            g_ascii_strncasecmp(key.data(), name.data(), name.size()) == 0) {
            return &value;
        }
    }
    return nullptr;
}

AssetResponse respond_with_asset(std::string_view address, std::string_view origin,
                                 const AssetTable& table, std::string_view app_origin) {
    // With neither '?' nor '#' present, find gives npos and substr keeps the whole address.
    address = address.substr(0, address.find_first_of("?#"));
    const std::string_view path =
        address.starts_with(app_origin) ? address.substr(app_origin.size()) : std::string_view();

    AssetResponse response;
    response.headers.emplace_back("Access-Control-Allow-Origin", origin);
    AssetResolution resolved = resolve_asset(table, path);
    if (auto* asset = std::get_if<ServedAsset>(&resolved)) {
        response.headers.emplace_back("Content-Type", std::move(asset->content_type));
        if (asset->content_security_policy) {
            response.headers.emplace_back("Content-Security-Policy",
                                          std::move(*asset->content_security_policy));
        }
        response.body = std::move(asset->bytes);
        return response;
    }
    const std::string text = std::get<AssetNotFound>(resolved).text();
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body.assign(text.begin(), text.end());
    return response;
}

}  // namespace shell
