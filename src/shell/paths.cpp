/*
 * Finds the shell's folders. The resource folder is derived from the program's own file, read
 * through /proc/self/exe. The per-application data folder sits under the user data folder, which
 * comes from the process environment.
 */
#include "shell/paths.hpp"

#include <fmt/format.h>

#include <system_error>

#include "shell/os_error.hpp"
#include "shell/user_dirs.hpp"

namespace shell::paths {

std::filesystem::path resource_folder_for(const std::filesystem::path& executable,
                                          std::string_view package_name) {
    // The path is only computed, not checked. For example, "/usr/bin/app" with package "pkg" gives
    // "/usr/bin/../lib/pkg", which normalises to "/usr/lib/pkg".
    return (executable.parent_path() / ".." / "lib" / package_name).lexically_normal();
}

Result<std::filesystem::path> resource_folder(std::string_view package_name) {
    std::error_code error;
    // A Linux procfs link that names the running executable.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return Error{
            fmt::format("cannot find the program's own file: {}", os_error_text(error.value()))};
    }
    auto folder = resource_folder_for(executable, package_name);
    // A missing path and a failed status query both give the "not found" error.
    if (!std::filesystem::is_directory(folder, error)) {
        return Error{fmt::format("resource folder {} not found", folder.string())};
    }
    return folder;
}

Result<std::filesystem::path> app_data_folder(std::string_view identifier) {
    auto data = data_folder(UserEnvironment::from_process());
    if (!data) return Error{"cannot determine the data folder: no home folder is known"};
    return *data / identifier;
}

}  // namespace shell::paths
