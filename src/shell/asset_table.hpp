// The embedded front-end files: Brotli-compressed, keyed by their path with a leading "/".
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace shell {

struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> brotli;
    std::size_t size = 0;  // uncompressed, as recorded by the build; 0 when unknown
};

struct AssetTable {
    std::span<const AssetEntry> entries;  // sorted by key
    std::span<const std::string_view> script_digests;

    const AssetEntry* find(std::string_view key) const {
        auto it =
            std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
        return it != entries.end() && it->key == key ? &*it : nullptr;
    }
};

}  // namespace shell
