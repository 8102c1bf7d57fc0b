// The path resolver: the resource folder installed beside the program and the per-user folders.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell/result.hpp"

namespace shell::paths {

// <folder of the executable>/../lib/<package>, lexically normalised.
std::filesystem::path resource_folder_for(const std::filesystem::path& executable,
                                          std::string_view package_name);

// The resource folder of the running program; an error when it cannot be found or is no folder.
Result<std::filesystem::path> resource_folder(std::string_view package_name);

// <data folder>/<identifier>: the application's per-user data folder.
Result<std::filesystem::path> app_data_folder(std::string_view identifier);

}  // namespace shell::paths
