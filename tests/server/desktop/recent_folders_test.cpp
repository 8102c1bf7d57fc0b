/*
 * Checks RecentFolders, which keeps a JSON file of absolute folder paths, most recent first, at
 * most kMaxRecentFolders of them, with a lock file beside it. remember normalises a path and moves
 * it to the front, forget drops it, and list reads the file back and marks entries whose folder is
 * not there. The tests also show that a broken file is renamed aside instead of deleted, and that
 * lists written by hand are cleaned up as they are read. Two instances sharing one file from
 * separate threads lose no entry.
 */
#include "desktop/recent_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "test_support.hpp"

namespace korvi_server {
namespace {

namespace fs = std::filesystem;
using korvi::testing::ScratchDir;
using korvi::testing::slurp;
using korvi::testing::write_file;

std::vector<std::string> paths_of(const std::vector<RecentFolder>& folders) {
    std::vector<std::string> paths;
    for (const auto& folder : folders) paths.push_back(folder.path);
    return paths;
}

// Sorted so tests can compare folder contents regardless of directory order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class RecentFoldersTest : public ::testing::Test {
  protected:
    fs::path folder(const std::string& name) {
        fs::path path = scratch.path() / "folders" / name;
        fs::create_directories(path);
        return path;
    }
    ScratchDir scratch;
    fs::path data = scratch.path() / "data" / "example.korvi.editor";
    // The data folder does not exist yet; the first write must create it.
    RecentFolders recent{data / "recent-folders.json"};
};

TEST_F(RecentFoldersTest, MostRecentFirstWithoutDuplicates) {
    auto list = recent.list();
    ASSERT_TRUE(list);
    // A missing file reads as an empty list, not a failure.
    EXPECT_TRUE(list->empty());  // no file yet

    const fs::path a = folder("A"), b = folder("B"), c = folder("C");
    // a/"" and b/x/.. normalise to a and b, so they move existing entries instead of adding new
    // ones: after a, b, c the list is c, b, a, then a gives a, c, b, then b gives b, a, c.
    for (const fs::path& used : {a, b, c, a / "", b / "x" / ".."}) {
        ASSERT_TRUE(recent.remember(used));
    }
    list = recent.list();
    ASSERT_TRUE(list);
    EXPECT_EQ(paths_of(*list), (std::vector<std::string>{b.string(), a.string(), c.string()}));

    // A second reader (another server) sees the same list; no temporary file is left behind.
    auto again = RecentFolders(data / "recent-folders.json").list();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *list);
    // Only the list and its lock file remain, so no temporary file is left after a write.
    EXPECT_EQ(names_in(data),
              (std::vector<std::string>{"recent-folders.json", "recent-folders.json.lock"}));
    struct stat info {};
    ASSERT_EQ(stat((data / "recent-folders.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(recent.forget(a));
    EXPECT_EQ(paths_of(*recent.list()), (std::vector<std::string>{b.string(), c.string()}));
}

TEST_F(RecentFoldersTest, KeepsTheTenNewest) {
    // Of 13 folders only the ten newest stay: F12 first, F3 last, F0 to F2 dropped.
    for (int i = 0; i < 13; ++i) ASSERT_TRUE(recent.remember(folder("F" + std::to_string(i))));
    auto list = recent.list();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), kMaxRecentFolders);
    EXPECT_EQ(list->front().path, folder("F12").string());
    EXPECT_EQ(list->back().path, folder("F3").string());
}

TEST_F(RecentFoldersTest, MissingFoldersStayButAreMarked) {
    // A path that is a plain file is marked missing, just like a removed folder.
    const fs::path kept = folder("Kept"), gone = folder("Gone"), file = scratch.path() / "file";
    write_file(file, "not a folder");
    for (const fs::path& used : {kept, gone, file}) ASSERT_TRUE(recent.remember(used));
    fs::remove(gone);

    auto list = recent.list();
    ASSERT_TRUE(list);
    // Newest first, so the reverse of the order remembered.
    EXPECT_EQ(*list, (std::vector<RecentFolder>{
                         {file.string(), true}, {gone.string(), true}, {kept.string(), false}}));
    // It comes back when the folder does.
    fs::create_directory(gone);
    // The missing mark is worked out again on each list, not stored in the file.
    EXPECT_FALSE(recent.list()->at(1).missing);
}

TEST_F(RecentFoldersTest, RefusesRelativePaths) {
    // A relative path is refused and nothing is written.
    auto refused = recent.remember("Notes");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().code, "bad-path");
    EXPECT_FALSE(fs::exists(recent.file()));
}

TEST_F(RecentFoldersTest, BrokenFileIsSetAsideAndStartedAfresh) {
    const char* broken[] = {
        "",                                    // empty
        "{\"folders\": [\"/a\", ",             // cut short
        "[\"/a\"]",                            // not an object
        "{\"folders\": \"/a\"}",               // not a list
        "{\"folders\": [\"/a\", 7]}",          // not all text
        "{\"folders\": [\"relative/path\"]}",  // not absolute
        "\xff\xfe{}",                          // not UTF-8
    };
    for (const char* content : broken) {
        SCOPED_TRACE(content);
        // Each case starts from an empty data folder with only the broken file in it.
        fs::remove_all(data);
        fs::create_directories(data);
        write_file(recent.file(), content);

        auto list = recent.list();
        ASSERT_TRUE(list) << list.failure().message;
        EXPECT_TRUE(list->empty());
        // The broken file is still there, under another name, for a person to look at.
        std::vector<std::string> names = names_in(data);
        ASSERT_EQ(names.size(), 2u);  // the lock file and the broken one
        // The broken name sorts before the lock file's name, so it comes first.
        EXPECT_TRUE(names[0].starts_with("recent-folders.json.broken-")) << names[0];
        // The set-aside file keeps the broken content byte for byte.
        EXPECT_EQ(slurp(data / names[0]), content);

        const fs::path a = folder("A");
        ASSERT_TRUE(recent.remember(a));
        EXPECT_EQ(paths_of(*recent.list()), std::vector<std::string>{a.string()});
    }
}

TEST_F(RecentFoldersTest, ReadsListsWrittenByHandTolerantly) {
    fs::create_directories(data);
    // "/a/" and "/a" both become "/a", and "/b/../c" becomes "/c"; with 20 more paths the list is
    // trimmed to ten, /a, /c, then /f0 to /f7, and the unknown "other" key is ignored.
    std::string many = "{\"folders\": [\"/a/\", \"/a\", \"/b/../c\"";
    for (int i = 0; i < 20; ++i) many += ", \"/f" + std::to_string(i) + "\"";
    write_file(recent.file(), many + "], \"other\": true}");
    auto list = recent.list();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), kMaxRecentFolders);
    EXPECT_EQ((*list)[0].path, "/a");
    EXPECT_EQ((*list)[1].path, "/c");
    EXPECT_EQ((*list)[2].path, "/f0");
}

TEST_F(RecentFoldersTest, ServersRememberingAtOnceLoseNothing) {
    std::vector<fs::path> folders;
    // Exactly as many folders as the limit, so the limit drops none and any shortfall would be a
    // lost update.
    for (size_t i = 0; i < kMaxRecentFolders; ++i)
        folders.push_back(folder("P" + std::to_string(i)));
    std::vector<std::thread> servers;
    for (int server = 0; server < 2; ++server) {
        servers.emplace_back([&, server] {
            // Each thread has its own instance on the same file, as separate servers would.
            RecentFolders own(data / "recent-folders.json");
            // The threads take alternate folders, so no folder is remembered twice.
            for (size_t i = server; i < folders.size(); i += 2) {
                EXPECT_TRUE(own.remember(folders[i]));
            }
        });
    }
    for (auto& thread : servers) thread.join();
    auto list = recent.list();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), folders.size());
}

}  // namespace
}  // namespace korvi_server
