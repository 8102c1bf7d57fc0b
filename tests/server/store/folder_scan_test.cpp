// The list of the notes folder, and what the store answers when the folder is not usable.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "store/folder_scan.hpp"
#include "store_fixture.hpp"

namespace korvi_server::testing {
namespace {

using FolderScan = StoreTest;

// Collects the paths of listed files in listing order, which the expectations below treat as
// sorted by path.
std::vector<std::string> paths(const std::vector<ListedFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
}

using Paths = std::vector<std::string>;

// Notes are told from attachments by extension, without regard to case ("A.MD" is a note). The
// sort is by byte, so uppercase names come before lowercase ones. Folders are listed separately,
// including empty ones.
TEST_F(FolderScan, ListsNotesAttachmentsAndFoldersSortedByPath) {
    put("b.md", "bb");
    put("A.MD", "a");
    put("Projects/Plan.md", "plan");
    put("Projects/chart.png", "12345");
    put("Projects/Old/x.md", "x");
    put("Folder.md/inside.txt", "t");  // a folder named like a note is a folder
    fs::create_directories(notes() / "Empty");
    // Never listed: hidden files and folders, the server's own folder, temporary files.
    put(".hidden.md", "h");
    put(".git/HEAD", "ref");
    put("Projects/.draft.md", "d");
    put(".korvi/trash/20260131T090507Z-abcdef/gone.md", "gone");
    put("Projects/.korvi-123-0123456789ab.tmp", "half");

    auto listing = store().scan();
    ASSERT_TRUE(listing.ok()) << listing.failure().message;
    EXPECT_EQ(paths(listing->notes),
              (Paths{"A.MD", "Projects/Old/x.md", "Projects/Plan.md", "b.md"}));
    EXPECT_EQ(paths(listing->attachments), (Paths{"Folder.md/inside.txt", "Projects/chart.png"}));
    EXPECT_EQ(listing->folders, (Paths{"Empty", "Folder.md", "Projects", "Projects/Old"}));

    // Index 1 is the chart, because "Folder.md/inside.txt" sorts before "Projects/chart.png".
    const ListedFile& chart = listing->attachments[1];
    EXPECT_EQ(chart.size, 5u);
    struct stat st;
    ASSERT_EQ(stat((notes() / "Projects/chart.png").c_str(), &st), 0);
    // mtime_ms truncates to whole milliseconds. For example, 12 s and 345678901 ns give 12345.
    EXPECT_EQ(chart.mtime_ms, st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);
}

// The scan follows a link to a file inside and lists it under the link's own name. It lists
// nothing through links to folders, through links leading outside or into hidden folders, or
// through dangling links.
TEST_F(FolderScan, FollowsLinksToFilesInsideButNeverOutOrIntoALoop) {
    fs::path outside = scratch_.path() / "outside";
    put("outside-file.md", "");  // placeholder so the folder is not empty
    fs::create_directories(outside / "more");
    write_file(outside / "secret.md", "secret");
    write_file(outside / "more/deep.md", "deep");
    put("Real/target.md", "target text");
    fs::create_symlink(notes() / "Real/target.md", notes() / "linked.md");
    fs::create_symlink(outside / "secret.md", notes() / "out.md");
    fs::create_symlink(outside, notes() / "OutDir");
    fs::create_symlink(notes() / "Real", notes() / "InDir");  // would list Real twice
    fs::create_symlink(notes(), notes() / "Real/Loop");       // would never end
    fs::create_symlink("nowhere.md", notes() / "dangling.md");
    fs::create_directories(notes() / ".korvi");
    write_file(notes() / ".korvi/own.md", "ours");
    fs::create_symlink(notes() / ".korvi/own.md", notes() / "into-hidden.md");

    auto listing = store().scan();
    ASSERT_TRUE(listing.ok()) << listing.failure().message;
    EXPECT_EQ(paths(listing->notes), (Paths{"Real/target.md", "linked.md", "outside-file.md"}));
    // The size is the target's size, so the link was followed when the file was measured.
    EXPECT_EQ(listing->notes[1].size, std::string("target text").size());
    EXPECT_TRUE(listing->attachments.empty());
    EXPECT_EQ(listing->folders, (Paths{"Real"}));
}

// Names that are not valid UTF-8, and paths longer than the loop below builds, are left out of the
// listing.
TEST_F(FolderScan, SkipsNamesTheApiCouldNotCarry) {
    put("ok.md", "");
    write_file(notes() / "latin-\xe9.md", "");  // not UTF-8
    std::string deep;
    while (deep.size() < 1000) deep += std::string(100, 'd') + "/";
    put(deep + "too-long-a-path.md", "");
    auto listing = store().scan();
    ASSERT_TRUE(listing.ok());
    EXPECT_EQ(paths(listing->notes), (Paths{"ok.md"}));
}

// A subfolder that cannot be read still appears among the folders, but nothing inside it is
// listed. The scan of the rest goes on.
TEST_F(FolderScan, AnUnreadableSubfolderIsListedEmptyAndTheRestStill) {
    put("Open/a.md", "a");
    put("Locked/secret.md", "s");
    put("Locked/Inner/deeper.md", "d");
    chmod((notes() / "Locked").c_str(), 0);
    // The lambda's return value says which check failed (1 to 3), and 0 means all passed. The test
    // only compares the status run_as_nobody returns.
    int status = run_as_nobody(scratch_.path(), [&] {
        auto listing = scan_folder(notes().string());
        if (!listing) return 1;
        if (paths(listing->notes) != Paths{"Open/a.md"}) return 2;
        // "Locked" is listed, but "Locked/Inner" is not, because its parent could not be read.
        if (listing->folders != Paths{"Locked", "Open"}) return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// With a second argument, the scan covers only that folder. Paths stay relative to the notes root,
// and the folder itself is not among the listed folders.
TEST_F(FolderScan, ListsOneFolderForAMove) {
    put("Old/a.md", "a");
    put("Old/sub/b.png", "b");
    put("Other/c.md", "c");
    auto listing = scan_folder(fs::canonical(notes()).string(), "Old");
    ASSERT_TRUE(listing.ok());
    EXPECT_EQ(paths(listing->notes), (Paths{"Old/a.md"}));
    EXPECT_EQ(paths(listing->attachments), (Paths{"Old/sub/b.png"}));
    EXPECT_EQ(listing->folders, (Paths{"Old/sub"}));
}

// One bad folder setting: how to make it in a fresh scratch folder, and the condition and code the
// store must report.
struct StateCase {
    const char* name;
    std::function<fs::path(const fs::path& scratch)> make;
    FolderCondition condition;
    const char* code;
};

// For each unusable setting, state() names the condition and its message contains the configured
// path. Every store call then fails with Fault::Unavailable and the same code.
TEST(FolderStateTest, EveryUnusableFolderIsAStateAndEveryCallA503) {
    const StateCase cases[] = {
        {"missing", [](const fs::path& s) { return s / "nope"; }, FolderCondition::Missing,
         "folder-missing"},
        {"missing parent", [](const fs::path& s) { return s / "nope/deeper"; },
         FolderCondition::Missing, "folder-missing"},
        {"empty setting", [](const fs::path&) { return fs::path(); }, FolderCondition::Missing,
         "folder-missing"},
        {"a file",
         [](const fs::path& s) {
             write_file(s / "file", "x");
             return s / "file";
         },
         FolderCondition::NotAFolder, "not-a-folder"},
        {"below a file",
         [](const fs::path& s) {
             write_file(s / "file", "x");
             // A path below a regular file counts as missing, not as not-a-folder.
             return s / "file/sub";
         },
         FolderCondition::Missing, "folder-missing"},
        {"dangling link",
         [](const fs::path& s) {
             // A link to a folder that does not exist counts as missing.
             fs::create_symlink(s / "nope", s / "link");
             return s / "link";
         },
         FolderCondition::Missing, "folder-missing"},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        korvi::testing::ScratchDir scratch;
        fs::path folder = c.make(scratch.path());
        // No clock function is passed: none of these calls reaches the point of needing the time.
        NoteStore store(StoreOptions{folder.string(), {}});
        FolderState state = store.state();
        EXPECT_EQ(state.condition, c.condition);
        EXPECT_EQ(state.code(), c.code);
        EXPECT_NE(state.message.find(folder.string()), std::string::npos) << state.message;

        auto expect_503 = [&](const Failure& f) {
            EXPECT_EQ(f.fault, Fault::Unavailable);
            EXPECT_EQ(f.code, c.code);
        };
        expect_503(store.scan().failure());
        expect_503(store.read("a.md").failure());
        expect_503(store.create("a.md", "x", false).failure());
        expect_503(store.save("a.md", "x", version_tag("")).outcome.failure());
        expect_503(store.remove("a.md", std::nullopt).outcome.failure());
        expect_503(store.move("a.md", "b.md").failure());
        expect_503(store.make_folder("a").failure());
        expect_503(store.trash_list().failure());
        expect_503(store.snapshots("a.md").failure());
    }
}

// The state is looked at again on each call. The same store goes from missing to ready when the
// folder appears, and back to missing when it is removed. A second store that cannot read the
// folder reports "folder-unreadable".
TEST(FolderStateTest, AnUnreadableFolderIsAStateAndAFolderThatAppearsLaterWorks) {
    korvi::testing::ScratchDir scratch;
    fs::path notes = scratch.path() / "Notes";
    NoteStore store(StoreOptions{notes.string(), {}});
    EXPECT_EQ(store.state().code(), "folder-missing");

    fs::create_directories(notes);
    write_file(notes / "a.md", "a");
    EXPECT_TRUE(store.state().ready());
    EXPECT_EQ(store.read("a.md")->text, "a");

    // Mode 0 takes every permission off the notes folder. It is put back at 0755 before
    // remove_all, which needs to read the folder to delete what is inside it.
    chmod(notes.c_str(), 0);
    int status = run_as_nobody(scratch.path(), [&] {
        NoteStore as_nobody(StoreOptions{notes.string(), {}});
        if (as_nobody.state().code() != "folder-unreadable") return 1;
        if (as_nobody.scan().failure().code != "folder-unreadable") return 2;
        if (as_nobody.read("a.md").failure().code != "folder-unreadable") return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
    chmod(notes.c_str(), 0755);

    fs::remove_all(notes);
    EXPECT_EQ(store.read("a.md").failure().code, "folder-missing");
}

}  // namespace
}  // namespace korvi_server::testing
