/*
 * Turns a requested path into a served asset or a not-found error. resolve_asset first normalises
 * the path by dropping a trailing slash, percent-decoding, mapping empty to index.html and
 * removing a leading slash. find_with_fallbacks then tries four table keys in order. A hit whose
 * key ends in .html is passed through valid_utf8 before it is served, and the content type is
 * judged from the normalised path and the bytes. A total miss is logged with the path escaped.
 */
#include "shell/asset_resolver.hpp"

#include "shell/asset_lookup.hpp"
#include "shell/content_type.hpp"
#include "shell/log.hpp"
#include "shell/utf8_text.hpp"

namespace shell {

namespace {

using log::Level;

// Adds a leading slash only when one is missing, so "about" and "/about" both become "/about".
std::string key_for(std::string_view path) {
    std::string key;
    key.reserve(path.size() + 1);
    if (!path.starts_with('/')) key += '/';
    key += path;
    return key;
}

struct Found {
    std::string key;
    std::vector<std::uint8_t> bytes;
};

// Takes the key by value so that a hit can move it into Found.
std::optional<Found> try_key(const AssetTable& table, std::string key) {
    auto bytes = load_asset(table, key);
    if (!bytes) return std::nullopt;
    return Found{std::move(key), std::move(*bytes)};
}

// For "docs" the keys tried are "/docs", "/docs.html", "/docs/index.html" and then "/index.html";
// the first one that loads wins.
std::optional<Found> find_with_fallbacks(const AssetTable& table, const std::string& path) {
    if (auto found = try_key(table, key_for(path))) return found;
    SHELL_LOG(Level::Debug, kAssetLogTarget, "Asset `{}` not found; fallback to {}.html", path,
              path);
    if (auto found = try_key(table, key_for(path + ".html"))) return found;
    SHELL_LOG(Level::Debug, kAssetLogTarget, "Asset `{}` not found; fallback to {}/index.html",
              path, path);
    if (auto found = try_key(table, key_for(path + "/index.html"))) return found;
    SHELL_LOG(Level::Debug, kAssetLogTarget, "Asset `{}` not found; fallback to index.html", path);
    return try_key(table, "/index.html");
}

}  // namespace

std::string AssetNotFound::debug_text() const {
    // Quoted and escaped, so that a requested path cannot break the log line it is written in.
    std::string quoted;
    for (char c : path) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    quoted += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                } else {
                    quoted += c;
                }
        }
    }
    return "AssetNotFound(\"" + quoted + "\")";
}

AssetResolution resolve_asset(const AssetTable& table, std::string_view requested) {
    // Only one trailing slash is removed, and this happens before decoding. A request for "/"
    // therefore ends up empty and is served as index.html.
    if (requested.ends_with('/')) requested.remove_suffix(1);
    std::string path = percent_decode(requested);
    if (path.empty()) {
        path = "index.html";
    } else if (path.starts_with('/')) {
        path.erase(0, 1);
    }

    auto found = find_with_fallbacks(table, path);
    if (!found) {
        AssetNotFound error{path};
        SHELL_LOG(Level::Error, kAssetLogTarget, "{}", error.debug_text());
        return error;
    }

    ServedAsset asset;
    // The decision is made on the key that matched, so a front-end route that fell back to
    // /index.html is also treated as a page.
    if (found->key.ends_with(".html")) {
        // Pages pass through text; with a content security policy this is where it would go.
        const std::string text = valid_utf8(std::string_view(
            reinterpret_cast<const char*>(found->bytes.data()), found->bytes.size()));
        asset.bytes.assign(text.begin(), text.end());
    } else {
        asset.bytes = std::move(found->bytes);
    }
    // The type comes from the normalised path, not from the key that matched. "about" served from
    // "/about.html" is judged by "about" and by its bytes.
    asset.content_type = std::string(content_type(path, asset.bytes));
    return asset;
}

}  // namespace shell
