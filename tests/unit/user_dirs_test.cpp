#include "shell/user_dirs.hpp"

#include <gtest/gtest.h>

namespace {

shell::UserEnvironment env(std::optional<std::string> xdg, std::optional<std::string> home,
                           std::optional<std::string> account = "/home/account") {
    return {std::move(xdg), std::move(home), [account] { return account; }};
}

TEST(UserDirs, DataFolderRules) {
    struct Case {
        shell::UserEnvironment env;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {env("/xdg/data", "/home/me"), "/xdg/data"},
        {env("relative/data", "/home/me"), "/home/me/.local/share"},  // relative XDG is ignored
        {env("", "/home/me"), "/home/me/.local/share"},
        {env(std::nullopt, "/home/me"), "/home/me/.local/share"},
        {env(std::nullopt, ""), "/home/account/.local/share"},  // empty HOME: the user database
        {env(std::nullopt, std::nullopt), "/home/account/.local/share"},
        {env(std::nullopt, std::nullopt, std::nullopt), std::nullopt},
        {env("/xdg", std::nullopt, std::nullopt), "/xdg"},
    };
    for (const auto& c : cases) {
        auto folder = shell::data_folder(c.env);
        EXPECT_EQ(folder ? std::optional<std::string>(folder->string()) : std::nullopt, c.expected);
    }
}

}  // namespace
