// The table compiled into the program holds exactly the files of the front-end bundle, byte for
// byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "korvi/generated.hpp"
#include "shell/asset_lookup.hpp"

namespace {

// Walks the bundle folder and keys each regular file as "/" plus its forward-slash relative path,
// such as "/icons/icon-512.png". Each file must load from the table byte for byte and record its
// uncompressed size; then the table's keys must equal the folder's files exactly, include
// "/index.html" and be sorted by key.
TEST(EmbeddedAssets, HoldExactlyTheFrontEndFolder) {
    const std::filesystem::path folder = KORVI_TEST_FRONTEND_DIST;
    const shell::AssetTable& table = korvi::generated::assets();

    std::set<std::string> on_disk;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string key = "/" + entry.path().lexically_relative(folder).generic_string();
        on_disk.insert(key);
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        // load_asset must give back the original file bytes, so whatever form the table stores
        // them in is undone on load.
        EXPECT_EQ(shell::load_asset(table, key), bytes) << key;
        if (const auto* found = table.find(key)) {
            EXPECT_EQ(found->size, bytes.size()) << key;
        }
    }
    std::set<std::string> in_table;
    for (const auto& entry : table.entries) in_table.emplace(entry.key);
    EXPECT_EQ(in_table, on_disk);
    EXPECT_TRUE(on_disk.contains("/index.html"));
    EXPECT_TRUE(std::is_sorted(table.entries.begin(), table.entries.end(),
                               [](const auto& a, const auto& b) { return a.key < b.key; }));
}

// The two icon files have the same bytes, and the table must point both entries at one compressed
// blob instead of storing it twice.
TEST(EmbeddedAssets, MaskableIconIsTheLargeIcon) {
    const shell::AssetTable& table = korvi::generated::assets();
    const auto* icon = table.find("/icons/icon-512.png");
    const auto* maskable = table.find("/icons/icon-maskable-512.png");
    ASSERT_TRUE(icon && maskable);
    EXPECT_EQ(icon->brotli.data(), maskable->brotli.data());
}

}  // namespace
