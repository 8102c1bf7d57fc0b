// Asset tables that korvi-embed builds from the folders under tests/fixtures/.
#pragma once

#include <filesystem>

#include "shell/asset_table.hpp"

namespace korvi_test {

// tests/fixtures/assets: an index page, pages for the ".html" and "/index.html" fall-backs, a
// page with invalid UTF-8, an SVG that opens like XML, and two identical PNG icons.
const shell::AssetTable& fixture_assets();

// tests/fixtures/assets-without-index: one script and no index page.
const shell::AssetTable& fixture_assets_without_index();

inline std::filesystem::path fixture_folder() {
    return KORVI_TEST_FIXTURES;
}

}  // namespace korvi_test
