// config/<name>.conf.json and the window icon → a C++ function returning the configuration record.
#pragma once

#include <filesystem>
#include <string>

namespace embed {

std::string generate_config(const std::filesystem::path& config_file);

}  // namespace embed
