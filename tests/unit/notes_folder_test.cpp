/*
 * Tests how the default notes folder and the first window's folder are derived from an injected
 * lookup instead of the process environment. The default is Documents/Korvi under HOME, or under
 * USERPROFILE when HOME is unset or not UTF-8, or under "." when neither is usable; an empty HOME
 * still counts as the home folder. The first window uses REPO_PATH unchanged when it is set and
 * valid UTF-8, even when empty or relative, and otherwise falls back to the default.
 */
#include "korvi/notes_folder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

// The map is copied into the lambda, so the returned Environment outlives its argument.
korvi::Environment env(std::map<std::string, std::string> variables) {
    return [variables](const char* name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

TEST(NotesFolder, HomeAndRepoPathRules) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        std::string default_folder;
        std::string first_window_folder;
    };
    // Not valid UTF-8, so a variable holding it is treated as unset.
    const std::string invalid = "/srv/\xff\xfe";
    // An empty HOME joins to "/Documents/Korvi" instead of falling back to USERPROFILE.
    const Case cases[] = {
        {"HOME", {{"HOME", "/home/ann"}}, "/home/ann/Documents/Korvi", "/home/ann/Documents/Korvi"},
        {"HOME empty is still the home folder",
         {{"HOME", ""}, {"USERPROFILE", "/profile"}},
         "/Documents/Korvi",
         "/Documents/Korvi"},
        {"HOME unset: USERPROFILE",
         {{"USERPROFILE", "/profile"}},
         "/profile/Documents/Korvi",
         "/profile/Documents/Korvi"},
        {"HOME not UTF-8: USERPROFILE",
         {{"HOME", invalid}, {"USERPROFILE", "/profile"}},
         "/profile/Documents/Korvi",
         "/profile/Documents/Korvi"},
        {"neither: working directory", {}, "./Documents/Korvi", "./Documents/Korvi"},
        {"neither valid",
         {{"HOME", invalid}, {"USERPROFILE", invalid}},
         "./Documents/Korvi",
         "./Documents/Korvi"},
        {"REPO_PATH wins for the first window",
         {{"HOME", "/home/ann"}, {"REPO_PATH", "/notes"}},
         "/home/ann/Documents/Korvi",
         "/notes"},
        {"REPO_PATH empty is used as it is",
         {{"HOME", "/home/ann"}, {"REPO_PATH", ""}},
         "/home/ann/Documents/Korvi",
         ""},
        {"REPO_PATH not UTF-8 counts as absent",
         {{"HOME", "/home/ann"}, {"REPO_PATH", invalid}},
         "/home/ann/Documents/Korvi",
         "/home/ann/Documents/Korvi"},
        {"relative REPO_PATH unchanged",
         {{"REPO_PATH", "notes/../x"}},
         "./Documents/Korvi",
         "notes/../x"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE tags each failure with the case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(korvi::default_notes_folder(env(c.variables)), c.default_folder);
        EXPECT_EQ(korvi::first_window_notes_folder(env(c.variables)), c.first_window_folder);
    }
}

}  // namespace
