// assets/ → a C++ function returning the embedded asset table: every file Brotli-compressed,
// keyed by "/" + its path inside the folder, identical files sharing one stored value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace embed {

struct AssetFile {
    std::string key;  // "/index.html", "/icons/icon-192.png"
    std::string bytes;
};

// Every regular file below the folder, sorted by key.
std::vector<AssetFile> read_asset_folder(const std::filesystem::path& folder);

// One Brotli stream at the highest quality.
std::vector<std::uint8_t> brotli_compress(std::string_view bytes);

// `function` is the qualified name of the generated function, e.g. "korvi::generated::assets";
// `header`, when not empty, is included first (it declares the function).
std::string generate_assets(const std::filesystem::path& folder, std::string_view function,
                            std::string_view header);

}  // namespace embed
