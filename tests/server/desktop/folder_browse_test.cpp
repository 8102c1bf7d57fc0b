/*
 * Tests person_order, which sorts names the way a person expects, and browse_folder and
 * browse_answer. Together these list the visible subfolders of an absolute folder, normalise the
 * path asked for with home as the default, and turn the listing into JSON. Refusals come as a
 * Fault with a code and a message. The fixture builds a Home folder with plain, hidden and
 * numbered folders, a file, working and broken links, and a folder whose name holds the byte \xff.
 */
#include "desktop/folder_browse.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "test_support.hpp"

namespace korvi_server {
namespace {

namespace fs = std::filesystem;
using korvi::testing::ScratchDir;

TEST(PersonOrder, ComparesLikeAPerson) {
    // Ties without letter case fall back to the exact bytes, so "Beta" < "beta".
    std::vector<std::string> expected = {"2024",    "Alpha",    "Beta",  "beta", "Notes 2",
                                         "notes 3", "Notes 10", "Ärger", "Zeta"};
    std::vector<std::string> shuffled = {"Zeta", "Notes 10", "beta",  "Ärger",  "notes 3",
                                         "2024", "Beta",     "Alpha", "Notes 2"};
    std::sort(shuffled.begin(), shuffled.end(), person_order);
    // Where "Ärger" goes depends on the locale's collation; the rest must not.
    std::erase(shuffled, "Ärger");
    std::erase(expected, "Ärger");
    EXPECT_EQ(shuffled, expected);
}

class FolderBrowseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // ".hidden" and ".korvi" start with a dot, and the expected listing leaves both out.
        for (const char* name : {"Notes 10", "Notes 2", "archive", "Beta", ".hidden", ".korvi"}) {
            fs::create_directories(root / name);
        }
        korvi::testing::write_file(root / "readme.md", "# a file, not a folder");
        // A link to a folder is listed under its own name and path. The broken link, which points
        // at nothing, is not listed.
        fs::create_directory_symlink(root / "Beta", root / "Link to beta");
        fs::create_directory_symlink(root / "nowhere", root / "Broken link");
        // The folder named with the byte \xff does not appear in the expected listing.
        fs::create_directory(root / std::string("bad\xff name"));
    }
    ScratchDir scratch;
    fs::path root = scratch.path() / "Home";
};

TEST_F(FolderBrowseTest, ListsVisibleSubfoldersInPersonOrder) {
    auto listing = browse_folder(root.string(), root);
    ASSERT_TRUE(listing) << listing.failure().message;
    std::vector<BrowsedFolder> expected;
    for (const char* name : {"archive", "Beta", "Link to beta", "Notes 2", "Notes 10"}) {
        expected.push_back({name, (root / name).string()});
    }
    EXPECT_EQ(listing->folders, expected);
    EXPECT_EQ(listing->path, root.string());
    // Home's parent is the scratch folder itself.
    EXPECT_EQ(listing->parent, scratch.path().string());
    EXPECT_EQ(listing->home, root.string());

    // The recent paths are passed through unchanged into "recent".
    nlohmann::json answer = browse_answer(*listing, {"/recent/one"});
    EXPECT_EQ(answer["path"], root.string());
    EXPECT_EQ(answer["parent"], scratch.path().string());
    EXPECT_EQ(answer["home"], root.string());
    EXPECT_EQ(answer["folders"][0],
              (nlohmann::json{{"name", "archive"}, {"path", (root / "archive").string()}}));
    EXPECT_EQ(answer["recent"], nlohmann::json::array({"/recent/one"}));
    // nlohmann's dump() throws on strings that are not valid UTF-8, so this checks that no such
    // name reached the answer.
    EXPECT_NO_THROW(answer.dump());
}

TEST_F(FolderBrowseTest, PathsAreNormalisedAndDefaultToHome) {
    struct Case {
        std::optional<std::string> asked;
        std::string path;
        std::optional<std::string> parent;
    };
    // No path and an empty path both mean home. A trailing slash is dropped, and
    // "Beta/../archive/." resolves to archive. "/" and "//" both give the root, which has no
    // parent.
    const Case cases[] = {
        {std::nullopt, root.string(), scratch.path().string()},
        {"", root.string(), scratch.path().string()},
        {root.string() + "/", root.string(), scratch.path().string()},
        {(root / "Beta" / ".." / "archive" / ".").string(), (root / "archive").string(),
         root.string()},
        {"/", "/", std::nullopt},
        {"//", "/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked.value_or("(none)"));
        auto listing = browse_folder(c.asked, root);
        ASSERT_TRUE(listing) << listing.failure().message;
        EXPECT_EQ(listing->path, c.path);
        EXPECT_EQ(listing->parent, c.parent);
        // In the JSON a missing parent becomes null, never an empty string.
        EXPECT_EQ(browse_answer(*listing, {})["parent"].is_null(), !c.parent.has_value());
    }
}

TEST_F(FolderBrowseTest, RefusesWhatIsNoReadableFolder) {
    // A link that points at itself cannot be opened; the expected refusal is folder-unreadable.
    fs::create_directory_symlink(root / "loop", root / "loop");
    struct Case {
        std::string asked;
        Fault fault;
        std::string code;
    };
    // Broken links count as missing, a file is refused as is-file, and relative paths or invalid
    // bytes are bad requests.
    const Case cases[] = {
        {(root / "missing").string(), Fault::NotFound, "not-found"},
        {(root / "Broken link").string(), Fault::NotFound, "not-found"},
        {(root / "readme.md").string(), Fault::Conflict, "is-file"},
        {"relative/folder", Fault::BadRequest, "bad-request"},
        {"/tmp/\xff", Fault::BadRequest, "bad-request"},
        {(root / "loop").string(), Fault::Forbidden, "folder-unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        auto listing = browse_folder(c.asked, root);
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.failure().fault, c.fault);
        EXPECT_EQ(listing.failure().code, c.code);
        EXPECT_FALSE(listing.failure().message.empty());
    }
}

TEST_F(FolderBrowseTest, RefusesAFolderItCannotRead) {
    // Root reads folders whatever their permission bits say, so for root there is nothing to
    // refuse.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    fs::permissions(root / "archive", fs::perms::none);
    auto listing = browse_folder((root / "archive").string(), root);
    // Permissions are restored before the assertions, so a failing check cannot leave a folder the
    // scratch cleanup is unable to enter.
    fs::permissions(root / "archive", fs::perms::owner_all);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.failure().code, "folder-unreadable");
}

}  // namespace
}  // namespace korvi_server
