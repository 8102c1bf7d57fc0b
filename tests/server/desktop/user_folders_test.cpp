/*
 * Checks how data_folder and cache_folder choose a user's data and cache folders from environment
 * variables and an account home, and how index_database maps a project folder to an index file
 * under a cache folder. Each folder lookup gets its environment from environment(), which builds
 * two callables from a fixed map and account. The folder rules run as a table, where each row is
 * compared as an optional string. The index test builds real folders and a symlink in a scratch
 * directory, so that different spellings of one folder can be resolved on disk.
 */
#include "desktop/user_folders.hpp"

#include <gtest/gtest.h>

#include <map>

#include "test_support.hpp"

namespace korvi_server {
namespace {

namespace fs = std::filesystem;

// The first callable looks a name up in vars and gives nullopt when it is absent, so a missing
// HOME is a different case from HOME set to "". The second callable returns account, which
// defaults to "/home/account" and can be nullopt to model a user with no account home.
UserEnvironment environment(std::map<std::string, std::string> vars,
                            std::optional<std::string> account = "/home/account") {
    // vars and account are captured by value, so both lambdas stay valid after this function
    // returns.
    return {[vars](const char* name) -> std::optional<std::string> {
                auto found = vars.find(name);
                if (found == vars.end()) return std::nullopt;
                return found->second;
            },
            [account] { return account; }};
}

// Expected folders are full paths that already include the id suffix, or nullopt when no folder
// can be derived.
struct FolderCase {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<std::string> account;
    std::optional<std::string> data;
    std::optional<std::string> cache;
};

TEST(UserFolders, FollowTheXdgRules) {
    const std::string id = "/example.korvi.editor";
    // The rows cover precedence. An absolute XDG_* value beats HOME, relative and empty XDG values
    // count as unset, and an empty or missing HOME falls back to the account home. For example,
    // HOME=/home/ann alone gives /home/ann/.local/share/example.korvi.editor for data, while
    // XDG_DATA_HOME=/data gives /data/example.korvi.editor.
    const FolderCase cases[] = {
        {"home only",
         {{"HOME", "/home/ann"}},
         "/home/account",
         "/home/ann/.local/share" + id,
         "/home/ann/.cache" + id},
        {"absolute XDG folders win",
         {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CACHE_HOME", "/cache"}},
         "/home/account",
         "/data" + id,
         "/cache" + id},
        {"relative XDG folders are ignored",
         {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "./cache"}},
         "/home/account",
         "/home/ann/.local/share" + id,
         "/home/ann/.cache" + id},
        {"empty XDG folders are ignored",
         {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}},
         "/home/account",
         "/home/ann/.local/share" + id,
         "/home/ann/.cache" + id},
        {"empty HOME falls back to the account",
         {{"HOME", ""}},
         "/home/account",
         "/home/account/.local/share" + id,
         "/home/account/.cache" + id},
        {"no HOME falls back to the account",
         {},
         "/home/account",
         "/home/account/.local/share" + id,
         "/home/account/.cache" + id},
        {"XDG folders need no home",
         {{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}},
         std::nullopt,
         "/d" + id,
         "/c" + id},
        {"no home at all", {}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = environment(c.vars, c.account);
        auto data = data_folder(env);
        auto cache = cache_folder(env);
        // The optional path becomes an optional string, so an expected nullopt matches a missing
        // folder and a present folder is compared as text.
        EXPECT_EQ(data ? std::optional<std::string>(data->string()) : std::nullopt, c.data);
        EXPECT_EQ(cache ? std::optional<std::string>(cache->string()) : std::nullopt, c.cache);
    }
}

TEST(UserFolders, OneIndexPerRealFolder) {
    korvi::testing::ScratchDir scratch;
    const fs::path notes = scratch.path() / "Notes";
    const fs::path other = scratch.path() / "Other";
    fs::create_directories(notes / "sub");
    fs::create_directories(other);
    // The symlink checks that the index follows a link to the real folder instead of hashing the
    // link's own path.
    fs::create_directory_symlink(notes, scratch.path() / "link");
    // This cache path is never created; the test only compares the paths that come back.
    const fs::path cache = "/cache/example.korvi.editor";

    auto base = index_database(cache, notes);
    ASSERT_TRUE(base) << base.failure().message;
    // Index files sit in cache/index and end in .sqlite. Their stem is only required to differ
    // between folders.
    EXPECT_EQ(base->parent_path(), cache / "index");
    EXPECT_EQ(base->extension(), ".sqlite");

    // Every spelling of the same folder shares its index.
    for (const fs::path& spelling : {notes / "", notes / "sub" / "..", scratch.path() / "link",
                                     scratch.path() / "." / "Notes"}) {
        SCOPED_TRACE(spelling.string());
        auto same = index_database(cache, spelling);
        ASSERT_TRUE(same);
        // A trailing slash, a "sub/.." detour, the symlink and a "." segment must each give
        // exactly the file of the plain path.
        EXPECT_EQ(*same, *base);
    }
    // Other folders, existing or not yet, never do; a missing one is hashed the same each time.
    auto different = index_database(cache, other);
    // Later does not exist, so it cannot be canonicalized on disk. It must still get a path,
    // different from Notes and the same on every call.
    auto missing = index_database(cache, scratch.path() / "Later");
    ASSERT_TRUE(different && missing);
    EXPECT_NE(*different, *base);
    EXPECT_NE(*missing, *base);
    EXPECT_EQ(*index_database(cache, scratch.path() / "Later"), *missing);

    // A relative folder is refused, and the failure carries the code "bad-path".
    auto relative = index_database(cache, "Notes");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.failure().code, "bad-path");
}

}  // namespace
}  // namespace korvi_server
