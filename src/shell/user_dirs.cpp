/*
 * Finds the user's home and data folders from an environment snapshot. Home is HOME if set and
 * non-empty, else the passwd entry; data is an absolute XDG_DATA_HOME, else <home>/.local/share.
 */
#include "shell/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace shell {

namespace {

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives nullopt, and one set to empty gives an empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> account_home_from_passwd() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

}  // namespace

UserEnvironment UserEnvironment::from_process() {
    // The passwd lookup is passed uncalled, so it runs only when HOME is unset or empty.
    return {env_value("XDG_DATA_HOME"), env_value("HOME"), account_home_from_passwd};
}

std::optional<std::filesystem::path> home_folder(const UserEnvironment& env) {
    if (env.home && !env.home->empty()) return std::filesystem::path(*env.home);
    if (env.account_home) {
        if (auto home = env.account_home()) return std::filesystem::path(*home);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> data_folder(const UserEnvironment& env) {
    if (env.xdg_data_home) {
        std::filesystem::path xdg(*env.xdg_data_home);
        // A relative XDG_DATA_HOME is ignored and the folder falls back to the home-based path.
        if (xdg.is_absolute()) return xdg;
    }
    auto home = home_folder(env);
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

}  // namespace shell
