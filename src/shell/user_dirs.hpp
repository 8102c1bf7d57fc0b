// Where per-user data lives: the home folder and the XDG data folder rules.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace shell {

// What the folder rules read from the process; injectable so the rules are testable.
struct UserEnvironment {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::function<std::optional<std::string>()> account_home;  // the user database's entry

    static UserEnvironment from_process();
};

// HOME when set and not empty, else the account's home folder from the user database.
std::optional<std::filesystem::path> home_folder(const UserEnvironment& env);

// XDG_DATA_HOME when it is absolute, else <home>/.local/share.
std::optional<std::filesystem::path> data_folder(const UserEnvironment& env);

}  // namespace shell
