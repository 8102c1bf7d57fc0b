// Which file runs as korvi-server: the copy among the installed resources, else the copy in the
// source tree's "binaries" folder, else the bare name, left to the executable search path.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell/result.hpp"

namespace shell {
class App;
}

namespace korvi {

inline constexpr std::string_view kServerFileName = "korvi-server-x86_64-unknown-linux-gnu";
inline constexpr std::string_view kServerFolderName = "binaries";

// The resource candidate is logged ("Checking resource dir: ...") whenever the resource folder is
// known; a candidate counts when its metadata can be read through symbolic links.
std::filesystem::path find_sidecar_in(const shell::Result<std::filesystem::path>& resource_folder,
                                      const std::filesystem::path& source_folder);

// Uses the application's resource folder and the source folder the program was built from.
std::filesystem::path find_sidecar(shell::App& app);

}  // namespace korvi
