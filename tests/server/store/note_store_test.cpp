// The store's note, folder and attachment operations on a real folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "store/note_text.hpp"
#include "store_fixture.hpp"

namespace korvi_server::testing {
namespace {

using NoteStoreTest = StoreTest;

// Returns the permission bits including setuid, setgid and sticky; a failed stat is recorded as a
// test failure naming the path.
mode_t mode_of(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The inode number lets a test tell whether a save wrote a new file or left the old one in place.
ino_t inode_of(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// Checks that read answers the content unchanged along with title, version tag, byte size and a
// millisecond mtime matching the file's last write time.
TEST_F(NoteStoreTest, ReadAnswersTheBytesAsTheyAre) {
    // A byte-order mark, CRLF line ends and no final newline all survive.
    const std::string text = "\xEF\xBB\xBF# Plan\r\nline two";
    put("Projects/Plan.md", text);
    auto note = store().read("Projects/Plan.md");
    ASSERT_TRUE(note.ok()) << note.failure().message;
    EXPECT_EQ(note->text, text);
    EXPECT_EQ(note->title, "Plan");
    EXPECT_EQ(note->tag, version_tag(text));
    EXPECT_EQ(note->size, text.size());
    // file_clock need not share system_clock's epoch, so the time is converted with to_sys before
    // being truncated to whole milliseconds.
    auto mtime = fs::last_write_time(notes() / "Projects/Plan.md");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                  .count();
    EXPECT_EQ(note->mtime_ms, ms);
}

// Each file is planted directly on disk to provoke one refusal; limit.md sits exactly at
// kMaxNoteBytes and must still be readable, so the limit is inclusive and one byte more is
// too-large.
TEST_F(NoteStoreTest, ReadRefusals) {
    put("chart.png", "png");
    fs::create_directories(notes() / "Folder.md");
    put("binary.md", "caf\xe9");  // Latin-1, not UTF-8
    put("nul.md", std::string("a\0b", 3));
    put("big.md", std::string(kMaxNoteBytes + 1, 'a'));
    put("limit.md", std::string(kMaxNoteBytes, 'a'));
    struct Case {
        const char* path;
        const char* code;
    };
    // A non-note extension is bad-path, a folder named like a note is is-folder, and a path whose
    // parent folder is missing is not-found rather than some other error.
    const Case cases[] = {
        {"chart.png", "bad-path"},
        {"missing.md", "not-found"},
        {"Folder.md", "is-folder"},
        {"binary.md", "not-text"},
        {"nul.md", "not-text"},
        {"big.md", "too-large"},
        {"../x.md", "bad-path"},
        {".korvi/x.md", "hidden-path"},
        {"no/such/folder.md", "not-found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto note = store().read(c.path);
        ASSERT_FALSE(note.ok());
        EXPECT_EQ(note.failure().code, c.code) << note.failure().message;
    }
    EXPECT_TRUE(store().read("limit.md").ok());
}

TEST_F(NoteStoreTest, CreateNeverReplaces) {
    put("Idea.md", "mine");
    auto created = store().create("Idea.md", "other", false);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.failure().code, "exists");
    EXPECT_EQ(text_of("Idea.md"), "mine");

    fs::create_directories(notes() / "Folder.md");
    EXPECT_EQ(store().create("Folder.md", "x", false).failure().code, "exists");
    EXPECT_EQ(store().create("chart.png", "x", false).failure().code, "bad-path");
    EXPECT_EQ(store().create("Idea.md/x.md", "x", false).failure().code, "is-file");
    EXPECT_EQ(store().create("New.md", "caf\xe9", false).failure().code, "not-text");
    EXPECT_EQ(store().create("New.md", std::string(kMaxNoteBytes + 1, 'a'), false).failure().code,
              "too-large");
    EXPECT_FALSE(there("New.md"));
}

// With true as its last argument create picks a free name: Idea.md and Idea 2.md are files and
// Idea 3.md is a folder, so the first free candidate is Idea 4.md, numbered before the extension;
// a name already free is used as is, even for empty text.
TEST_F(NoteStoreTest, CreateUniqueTakesTheFirstFreeNumberedName) {
    put("Ideas/Idea.md", "1");
    put("Ideas/Idea 2.md", "2");
    fs::create_directories(notes() / "Ideas/Idea 3.md");  // a folder takes a name too
    auto created = store().create("Ideas/Idea.md", "new", true);
    ASSERT_TRUE(created.ok()) << created.failure().message;
    EXPECT_EQ(created->path, "Ideas/Idea 4.md");
    EXPECT_EQ(created->title, "Idea 4");
    EXPECT_EQ(created->tag, version_tag("new"));
    EXPECT_EQ(text_of("Ideas/Idea 4.md"), "new");
    EXPECT_EQ(text_of("Ideas/Idea.md"), "1");

    auto free = store().create("Ideas/Fresh.md", "", true);
    ASSERT_TRUE(free.ok());
    EXPECT_EQ(free->path, "Ideas/Fresh.md");
}

// With umask 027 a new file gets 0666 & ~027 = 0640 and a new folder 0777 & ~027 = 0750, which is
// what the checks expect; the old mask is put back right after the call so later tests are
// unaffected.
TEST_F(NoteStoreTest, CreateMakesMissingFoldersAndGivesNewFilesTheUmaskMode) {
    mode_t old_mask = umask(027);
    auto created = store().create("a/b/c/Deep.md", "deep", false);
    umask(old_mask);
    ASSERT_TRUE(created.ok()) << created.failure().message;
    EXPECT_EQ(text_of("a/b/c/Deep.md"), "deep");
    EXPECT_EQ(mode_of(notes() / "a/b/c/Deep.md"), 0640u);
    EXPECT_EQ(mode_of(notes() / "a/b"), 0750u);
}

// The note is set to 0604 first so the check after the save shows the replacement keeps the old
// permissions instead of the umask default; a successful save answers no current.
TEST_F(NoteStoreTest, SaveReplacesWhenTheTagMatches) {
    put("Plan.md", "v1");
    chmod((notes() / "Plan.md").c_str(), 0604);
    auto saved = store().save("Plan.md", "v2", version_tag("v1"));
    ASSERT_TRUE(saved.outcome.ok()) << saved.outcome.failure().message;
    EXPECT_EQ(saved.outcome->tag, version_tag("v2"));
    EXPECT_EQ(saved.outcome->size, 2u);
    EXPECT_EQ(saved.outcome->title, "Plan");
    EXPECT_EQ(text_of("Plan.md"), "v2");
    EXPECT_EQ(mode_of(notes() / "Plan.md"), 0604u);  // permissions are kept
    EXPECT_FALSE(saved.current.has_value());
}

// On a tag mismatch the fault is Stale and current holds the note as it is on disk, with its text,
// tag and the same mtime a fresh read reports, while the file stays untouched.
TEST_F(NoteStoreTest, SaveWithAStaleTagWritesNothingAndAnswersTheNoteAsItIs) {
    put("Plan.md", "changed by another program");
    auto saved = store().save("Plan.md", "my edit", version_tag("what I opened"));
    ASSERT_FALSE(saved.outcome.ok());
    EXPECT_EQ(saved.outcome.failure().fault, Fault::Stale);
    EXPECT_EQ(saved.outcome.failure().code, "stale");
    ASSERT_TRUE(saved.current.has_value());
    EXPECT_EQ(saved.current->text, "changed by another program");
    EXPECT_EQ(saved.current->tag, version_tag("changed by another program"));
    EXPECT_EQ(saved.current->mtime_ms, store().read("Plan.md")->mtime_ms);
    EXPECT_EQ(text_of("Plan.md"), "changed by another program");

    // A tag that is not even well-formed is simply not the current one.
    EXPECT_EQ(store().save("Plan.md", "x", "*").outcome.failure().code, "stale");
}

// tag_of takes the tag of the file as written; once the file is removed, a save with that tag is
// stale with no current, and neither the note nor a missing folder is created.
TEST_F(NoteStoreTest, SaveOfANoteDeletedMeanwhileIsStaleWithNoCurrentAndDoesNotRecreateIt) {
    put("Plan.md", "v1");
    std::string tag = tag_of("Plan.md");
    fs::remove(notes() / "Plan.md");
    auto saved = store().save("Plan.md", "v2", tag);
    EXPECT_EQ(saved.outcome.failure().code, "stale");
    EXPECT_FALSE(saved.current.has_value());
    EXPECT_FALSE(there("Plan.md"));
    // Likewise when its folder went.
    EXPECT_EQ(store().save("Gone/Plan.md", "v2", tag).outcome.failure().code, "stale");
    EXPECT_FALSE(there("Gone"));
}

// Identical text with a matching tag succeeds and answers the same tag without replacing the file.
TEST_F(NoteStoreTest, SavingTheSameTextWritesNothing) {
    put("Plan.md", "same");
    ino_t before = inode_of(notes() / "Plan.md");
    auto saved = store().save("Plan.md", "same", version_tag("same"));
    ASSERT_TRUE(saved.outcome.ok());
    EXPECT_EQ(saved.outcome->tag, version_tag("same"));
    EXPECT_EQ(inode_of(notes() / "Plan.md"), before);  // a rewrite would have a new inode
    EXPECT_FALSE(there(".korvi/snapshots"));           // and no snapshot either
}

// New text that is not UTF-8 or too long is refused, a note already holding non-UTF-8 bytes is
// refused as not-text even with its own tag, a folder is is-folder and a non-note path bad-path;
// both files keep their bytes.
TEST_F(NoteStoreTest, SaveRefusals) {
    put("Plan.md", "v1");
    put("latin.md", "caf\xe9");
    fs::create_directories(notes() / "Folder.md");
    std::string tag = version_tag("v1");
    EXPECT_EQ(store().save("Plan.md", "caf\xe9", tag).outcome.failure().code, "not-text");
    EXPECT_EQ(
        store().save("Plan.md", std::string(kMaxNoteBytes + 1, 'a'), tag).outcome.failure().code,
        "too-large");
    EXPECT_EQ(store().save("latin.md", "x", version_tag("caf\xe9")).outcome.failure().code,
              "not-text");
    EXPECT_EQ(store().save("Folder.md", "x", tag).outcome.failure().code, "is-folder");
    EXPECT_EQ(store().save("chart.png", "x", tag).outcome.failure().code, "bad-path");
    EXPECT_EQ(text_of("Plan.md"), "v1");
    EXPECT_EQ(text_of("latin.md"), "caf\xe9");
}

// Ownership of the folder and file goes to uid and gid 65534 and the file is made 0444, so only
// the file's mode can stop the write; the child opens its own NoteStore on the same folder and
// reports 0 for a not-writable refusal, 1 for a save that went through and 2 for any other code.
TEST_F(NoteStoreTest, AReadOnlyNoteIsNotReplaced) {
    // Root may write anything, so this runs as nobody, in a folder nobody owns.
    put("Mine/Locked.md", "keep me");
    chown((notes() / "Mine").c_str(), 65534, 65534);
    chown((notes() / "Mine/Locked.md").c_str(), 65534, 65534);
    chmod((notes() / "Mine/Locked.md").c_str(), 0444);
    int status = run_as_nobody(scratch_.path(), [&] {
        NoteStore store(StoreOptions{notes().string(), clock_.function()});
        auto saved = store.save("Mine/Locked.md", "overwritten", version_tag("keep me"));
        if (saved.outcome.ok()) return 1;
        if (saved.outcome.failure().code != "not-writable") return 2;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text_of("Mine/Locked.md"), "keep me");
}

// remove answers a trash entry with the original path, the kind (note for Plan.md, attachment for
// chart.png), the byte size and deleted_at from the fixture clock, still at kStartMs; both entries
// then show in trash_list.
TEST_F(NoteStoreTest, RemoveMovesTheFileToTheTrash) {
    put("Plan.md", "v1");
    put("chart.png", "png");
    auto trashed = store().remove("Plan.md", std::nullopt);
    ASSERT_TRUE(trashed.outcome.ok()) << trashed.outcome.failure().message;
    EXPECT_EQ(trashed.outcome->path, "Plan.md");
    EXPECT_EQ(trashed.outcome->kind, "note");
    EXPECT_EQ(trashed.outcome->size, 2u);
    EXPECT_EQ(trashed.outcome->deleted_at, kStartMs);
    EXPECT_FALSE(there("Plan.md"));

    auto attachment = store().remove("chart.png", std::nullopt);
    ASSERT_TRUE(attachment.outcome.ok());
    EXPECT_EQ(attachment.outcome->kind, "attachment");
    EXPECT_EQ(store().trash_list()->size(), 2u);
}

// A tag given to remove works like save's: a mismatch is stale with the current note and the file
// kept, and the matching tag lets the removal through.
TEST_F(NoteStoreTest, RemoveWithATagRefusesAChangedNote) {
    put("Plan.md", "changed");
    auto trashed = store().remove("Plan.md", version_tag("original"));
    EXPECT_EQ(trashed.outcome.failure().code, "stale");
    ASSERT_TRUE(trashed.current.has_value());
    EXPECT_EQ(trashed.current->text, "changed");
    EXPECT_EQ(text_of("Plan.md"), "changed");
    EXPECT_TRUE(store().remove("Plan.md", version_tag("changed")).outcome.ok());
    EXPECT_FALSE(there("Plan.md"));
}

// remove refuses a folder as is-folder and leaves it in place, and a missing file is not-found.
TEST_F(NoteStoreTest, RemoveRefusals) {
    fs::create_directories(notes() / "Folder");
    EXPECT_EQ(store().remove("Folder", std::nullopt).outcome.failure().code, "is-folder");
    EXPECT_EQ(store().remove("missing.md", std::nullopt).outcome.failure().code, "not-found");
    EXPECT_TRUE(fs::is_directory(notes() / "Folder"));
}

// Moving a note makes the missing target folders and answers one entry with from, to and the
// note's tag.
TEST_F(NoteStoreTest, MoveANote) {
    put("Ideas/Plan.md", "plan");
    auto moved = store().move("Ideas/Plan.md", "Projects/2026/Plan 2026.md");
    ASSERT_TRUE(moved.ok()) << moved.failure().message;
    EXPECT_EQ(moved->kind, "note");
    ASSERT_EQ(moved->moved.size(), 1u);
    EXPECT_EQ(moved->moved[0].from, "Ideas/Plan.md");
    EXPECT_EQ(moved->moved[0].to, "Projects/2026/Plan 2026.md");
    EXPECT_EQ(moved->moved[0].tag, version_tag("plan"));
    EXPECT_FALSE(there("Ideas/Plan.md"));
    EXPECT_EQ(text_of("Projects/2026/Plan 2026.md"), "plan");
}

// A folder move answers every file inside it in the order checked here, a.md before the sub
// folder's entries and b.md before chart.png; only notes carry a tag, and the source folder is
// gone afterwards.
TEST_F(NoteStoreTest, MoveAFolderAnswersEveryFileInIt) {
    put("Old/a.md", "a");
    put("Old/sub/b.md", "b");
    put("Old/sub/chart.png", "png");
    auto moved = store().move("Old", "Archive/Old");
    ASSERT_TRUE(moved.ok()) << moved.failure().message;
    EXPECT_EQ(moved->kind, "folder");
    ASSERT_EQ(moved->moved.size(), 3u);
    EXPECT_EQ(moved->moved[0].from, "Old/a.md");
    EXPECT_EQ(moved->moved[0].to, "Archive/Old/a.md");
    EXPECT_EQ(moved->moved[0].tag, version_tag("a"));
    EXPECT_EQ(moved->moved[1].from, "Old/sub/b.md");
    EXPECT_EQ(moved->moved[1].to, "Archive/Old/sub/b.md");
    EXPECT_EQ(moved->moved[2].from, "Old/sub/chart.png");
    EXPECT_FALSE(moved->moved[2].tag.has_value());
    EXPECT_EQ(text_of("Archive/Old/sub/b.md"), "b");
    EXPECT_FALSE(there("Old"));
}

// Moving onto itself or any existing file or folder is exists, moving a folder inside itself is
// bad-path, a target under a file is is-file, and the target path is checked like any other; the
// checks after the loop confirm no refusal changed a file.
TEST_F(NoteStoreTest, MoveRefusals) {
    put("a.md", "a");
    put("b.md", "b");
    put("Folder/x.md", "x");
    struct Case {
        const char* from;
        const char* to;
        const char* code;
    };
    const Case cases[] = {
        {"a.md", "b.md", "exists"},          {"a.md", "a.md", "exists"},
        {"a.md", "Folder", "exists"},        {"Folder", "Folder/Inner", "bad-path"},
        {"missing.md", "c.md", "not-found"}, {"a.md", "b.md/c.md", "is-file"},
        {"a.md", "../c.md", "bad-path"},     {"a.md", ".korvi/a.md", "hidden-path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        auto moved = store().move(c.from, c.to);
        ASSERT_FALSE(moved.ok());
        EXPECT_EQ(moved.failure().code, c.code) << moved.failure().message;
    }
    EXPECT_EQ(text_of("a.md"), "a");
    EXPECT_EQ(text_of("b.md"), "b");
    EXPECT_EQ(text_of("Folder/x.md"), "x");
}

// make_folder makes missing parents, since Projects did not exist, and refuses any existing name
// as exists; remove_folder removes only an empty folder and otherwise answers not-empty, is-file
// or not-found.
TEST_F(NoteStoreTest, Folders) {
    auto made = store().make_folder("Projects/Old");
    ASSERT_TRUE(made.ok()) << made.failure().message;
    EXPECT_TRUE(fs::is_directory(notes() / "Projects/Old"));
    EXPECT_EQ(store().make_folder("Projects/Old").failure().code, "exists");
    put("Projects/Plan.md", "plan");
    EXPECT_EQ(store().make_folder("Projects/Plan.md").failure().code, "exists");

    EXPECT_EQ(store().remove_folder("Projects").failure().code, "not-empty");
    EXPECT_EQ(store().remove_folder("Projects/Plan.md").failure().code, "is-file");
    EXPECT_EQ(store().remove_folder("Nothing").failure().code, "not-found");
    EXPECT_TRUE(store().remove_folder("Projects/Old").ok());
    EXPECT_FALSE(there("Projects/Old"));
    EXPECT_EQ(text_of("Projects/Plan.md"), "plan");

    // A folder that looks empty in the list but holds hidden files is not removed either.
    put("Repo/.git/HEAD", "ref");
    // Hidden entries count against emptiness too, and the refusal message says so with the word
    // hidden.
    auto refused = store().remove_folder("Repo");
    EXPECT_EQ(refused.failure().code, "not-empty");
    EXPECT_NE(refused.failure().message.find("hidden"), std::string::npos);
    EXPECT_EQ(text_of("Repo/.git/HEAD"), "ref");
}

// An attachment goes into the folder of the given note under the first free name, Pasted image
// 2.png here since Pasted image.png exists, and its link is that name percent-escaped; with no
// note it goes to the top level.
TEST_F(NoteStoreTest, AttachmentsGoBesideTheirNoteUnderAFreeName) {
    put("Projects/Plan.md", "plan");
    put("Projects/Pasted image.png", "old");
    auto stored = store().store_attachment("Projects/Plan.md", "Pasted image.png", "new bytes");
    ASSERT_TRUE(stored.ok()) << stored.failure().message;
    EXPECT_EQ(stored->path, "Projects/Pasted image 2.png");
    EXPECT_EQ(stored->link, "Pasted%20image%202.png");
    EXPECT_EQ(stored->size, 9u);
    EXPECT_EQ(text_of("Projects/Pasted image 2.png"), "new bytes");
    EXPECT_EQ(text_of("Projects/Pasted image.png"), "old");

    auto top = store().store_attachment(std::nullopt, "chart (1).png", "c");
    ASSERT_TRUE(top.ok());
    EXPECT_EQ(top->path, "chart (1).png");
    EXPECT_EQ(top->link, "chart%20%281%29.png");

    // The note's folder is made when it is missing (a note not yet saved there).
    auto fresh = store().store_attachment("New/Draft.md", "a.png", "a");
    ASSERT_TRUE(fresh.ok()) << fresh.failure().message;
    EXPECT_EQ(text_of("New/a.png"), "a");

    // A slash in the name is bad-path and a leading dot hidden-path, and bytes over
    // kMaxAttachmentBytes are refused as too-large with no file left behind.
    EXPECT_EQ(store().store_attachment(std::nullopt, "a/b.png", "x").failure().code, "bad-path");
    EXPECT_EQ(store().store_attachment(std::nullopt, ".png", "x").failure().code, "hidden-path");
    EXPECT_EQ(
        store()
            .store_attachment(std::nullopt, "big.bin", std::string(kMaxAttachmentBytes + 1, 'x'))
            .failure()
            .code,
        "too-large");
    EXPECT_FALSE(there("big.bin"));
}

}  // namespace
}  // namespace korvi_server::testing
