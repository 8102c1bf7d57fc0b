// The trash: delete, list, read, restore (also when the old name is taken), purge, and what a
// killed delete leaves behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

#include "store/trash.hpp"
#include "store_fixture.hpp"

namespace korvi_server::testing {
namespace {

using TrashTest = StoreTest;

// Uses lstat so a symlink's own inode is read, not its target's; a failed lstat is recorded as a
// test failure that names the path.
ino_t inode_of(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

TEST_F(TrashTest, DeletedFilesAreListedNewestFirstAndReadable) {
    put("Projects/Plan.md", "# Plan");
    put("chart.png", "\x89PNG");
    // Read before the delete so the trashed file can be compared by inode afterwards: an equal
    // inode shows it was moved by rename rather than copied.
    ino_t inode = inode_of(notes() / "Projects/Plan.md");

    auto first = store().remove("Projects/Plan.md", std::nullopt);
    ASSERT_TRUE(first.outcome.ok()) << first.outcome.failure().message;
    // The minute between the two deletes gives the second id a later timestamp and fixes the order
    // of the listing: newest first puts chart.png at index 0.
    clock_.advance(kMinuteMs);
    auto second = store().remove("chart.png", std::nullopt);
    ASSERT_TRUE(second.outcome.ok());

    // An id is the test clock's time at the delete in compact UTC form, a dash, then six lowercase
    // hex digits; the second id, taken a minute later, differs only in its minutes field.
    EXPECT_TRUE(std::regex_match(first.outcome->id, std::regex(R"(20260131T090507Z-[0-9a-f]{6})")))
        << first.outcome->id;
    EXPECT_TRUE(
        std::regex_match(second.outcome->id, std::regex(R"(20260131T090607Z-[0-9a-f]{6})")));

    auto items = store().trash_list();
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].path, "chart.png");
    EXPECT_EQ((*items)[0].kind, "attachment");
    // deleted_at is the clock reading in milliseconds at the delete, so the later item shows the
    // start plus the one minute the clock was advanced.
    EXPECT_EQ((*items)[0].deleted_at, kStartMs + kMinuteMs);
    EXPECT_EQ((*items)[1].path, "Projects/Plan.md");
    // size counts the bytes of "# Plan": six.
    EXPECT_EQ((*items)[1].size, 6u);

    auto note = store().trash_read(first.outcome->id);
    ASSERT_TRUE(note.ok()) << note.failure().message;
    EXPECT_EQ(note->item.path, "Projects/Plan.md");
    EXPECT_EQ(note->text, "# Plan");
    auto attachment = store().trash_read(second.outcome->id);
    ASSERT_TRUE(attachment.ok());
    // A .png file is listed as an attachment, and reading it from the trash gives no text, while
    // the note above gave its contents.
    EXPECT_FALSE(attachment->text.has_value());

    // A rename, not a copy: the same file sits in the trash. The trash stays out of git.
    fs::path kept = notes() / ".korvi/trash" / first.outcome->id / "Plan.md";
    EXPECT_EQ(inode_of(kept), inode);
    EXPECT_EQ(text_of(".korvi/.gitignore"), "*\n");
    EXPECT_TRUE(there(".korvi/trash/" + first.outcome->id + "/item.json"));
}

TEST_F(TrashTest, RestorePutsTheFileBackOrBesideItWhenTheNameIsTaken) {
    put("Projects/Plan.md", "first");
    std::string first = store().remove("Projects/Plan.md", std::nullopt).outcome->id;
    put("Projects/Plan.md", "second");
    std::string second = store().remove("Projects/Plan.md", std::nullopt).outcome->id;
    put("Projects/Plan.md", "third");
    std::string third = store().remove("Projects/Plan.md", std::nullopt).outcome->id;
    // With Projects gone, the first restore has to make the parent folder again before moving the
    // file back.
    fs::remove_all(notes() / "Projects");

    // The old folder is made again.
    auto restored = store().trash_restore(first);
    ASSERT_TRUE(restored.ok()) << restored.failure().message;
    EXPECT_EQ(restored->path, "Projects/Plan.md");
    EXPECT_FALSE(restored->renamed);
    EXPECT_EQ(text_of("Projects/Plan.md"), "first");

    restored = store().trash_restore(second);
    ASSERT_TRUE(restored.ok());
    // The suffix goes before the extension: "Plan.md" becomes "Plan (restored).md" and, when that
    // name is also taken, "Plan (restored 2).md".
    EXPECT_EQ(restored->path, "Projects/Plan (restored).md");
    EXPECT_TRUE(restored->renamed);
    EXPECT_EQ(text_of("Projects/Plan (restored).md"), "second");

    restored = store().trash_restore(third);
    ASSERT_TRUE(restored.ok());
    EXPECT_EQ(restored->path, "Projects/Plan (restored 2).md");
    EXPECT_EQ(text_of("Projects/Plan (restored 2).md"), "third");
    EXPECT_EQ(text_of("Projects/Plan.md"), "first");

    // Each restore removes its item from the trash entirely, leaving no empty entry folder behind;
    // restoring the same id again is not-found.
    EXPECT_TRUE(store().trash_list()->empty());
    EXPECT_TRUE(fs::is_empty(notes() / ".korvi/trash"));
    EXPECT_EQ(store().trash_restore(first).failure().code, "not-found");
}

TEST_F(TrashTest, PurgeDeletesForGood) {
    put("a.md", "a");
    put("b.md", "b");
    std::string a = store().remove("a.md", std::nullopt).outcome->id;
    std::string b = store().remove("b.md", std::nullopt).outcome->id;
    // Purging removes only the named item; the other delete stays listed.
    ASSERT_TRUE(store().trash_purge(a).ok());
    auto items = store().trash_list();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].id, b);
    EXPECT_FALSE(there(".korvi/trash/" + a));
    // A second purge of the same id is not-found, not a silent success.
    EXPECT_EQ(store().trash_purge(a).failure().code, "not-found");
}

TEST_F(TrashTest, IdsThatAreNotOursAreNotFoundAndNeverTouchTheDisk) {
    put("keep.md", "keep");
    // An entry folder with a record really exists under the id "x", so "x" must be rejected for
    // its form, not merely because nothing is there.
    put(".korvi/trash/x/item.json", "{}");
    // Covers empty, traversal, uppercase hex, a valid id with a traversal suffix, and one
    // differing from a valid id only in its timestamp digits.
    for (const char* id : {"", "x", "../../keep.md", "..", "20260131T090507Z-ABCDEF",
                           "20260131T090507Z-abcdef/../..", "20261331T090507Z-abcdef"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(store().trash_read(id).failure().code, "not-found");
        EXPECT_EQ(store().trash_purge(id).failure().code, "not-found");
        EXPECT_EQ(store().trash_restore(id).failure().code, "not-found");
    }
    // keep.md still having its text shows no traversal id reached it through purge or restore.
    EXPECT_EQ(text_of("keep.md"), "keep");
}

TEST_F(TrashTest, ARecordWhoseFileNeverArrivedIsLeftOutAndTidiedWhenOld) {
    // What a delete killed between writing the record and moving the file leaves.
    put("Plan.md", "still here");
    std::string id = store().remove("Plan.md", std::nullopt).outcome->id;
    fs::path item = notes() / ".korvi/trash" / id;
    // Moving the file back out leaves the entry holding only item.json.
    fs::rename(item / "Plan.md", notes() / "Plan.md");
    EXPECT_TRUE(store().trash_list()->empty());
    EXPECT_EQ(store().trash_read(id).failure().code, "not-found");

    // A record this young may belong to a delete still under way in another process.
    open_store();
    EXPECT_TRUE(fs::exists(item / "item.json"));
    // Two minutes later the same opening removes the whole entry folder, while the note that went
    // back is left alone.
    clock_.advance(2 * kMinuteMs);
    open_store();
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(text_of("Plan.md"), "still here");
}

TEST_F(TrashTest, AFileBesideABrokenRecordIsNeverTidiedAway) {
    // A record that does not parse, with a file beside it, a day old: opening must keep the file.
    put(".korvi/trash/20260131T090507Z-abcdef/item.json", "not json");
    put(".korvi/trash/20260131T090507Z-abcdef/Plan.md", "precious");
    clock_.advance(kDayMs);
    open_store();
    EXPECT_EQ(text_of(".korvi/trash/20260131T090507Z-abcdef/Plan.md"), "precious");
}

}  // namespace
}  // namespace korvi_server::testing
