// From a requested path to the file that answers it, with the fall-backs that let front-end
// routes load the application page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/asset_table.hpp"

namespace shell {

// The target of the asset records in the log.
inline constexpr std::string_view kAssetLogTarget = "shell::assets";

struct ServedAsset {
    std::vector<std::uint8_t> bytes;
    std::string content_type;
    std::optional<std::string> content_security_policy;  // none is configured
};

struct AssetNotFound {
    std::string path;
    std::string text() const { return "asset not found: " + path; }
    std::string debug_text() const;  // AssetNotFound("path"), the path escaped as a literal
};

using AssetResolution = std::variant<ServedAsset, AssetNotFound>;

// The path is the part of the address after the origin, query and fragment cut off. Tries the
// path, path + ".html", path + "/index.html" and finally "/index.html", logging each miss at
// debug level and a total miss at error level.
AssetResolution resolve_asset(const AssetTable& table, std::string_view path);

}  // namespace shell
