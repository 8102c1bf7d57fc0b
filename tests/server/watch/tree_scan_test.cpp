// Scans of the notes folder, and what changed between two of them (how polling finds changes).
#include "watch/tree_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace korvi_server {
namespace {

namespace fs = std::filesystem;
using korvi::testing::ScratchDir;
using korvi::testing::write_file;

// Builds a file entry in the field order folder flag, inode, size, modification time; the scan
// test below shows the time is in nanoseconds.
ScanEntry file(ino_t inode, std::uintmax_t size, std::int64_t mtime) {
    return ScanEntry{false, inode, size, mtime};
}
// Folder entries always carry size 0, and the time defaults to 1 so that most cases need not give
// one.
ScanEntry folder(ino_t inode, std::int64_t mtime = 1) {
    return ScanEntry{true, inode, 0, mtime};
}

// Each case gives two scans keyed by path relative to the notes folder, the paths expected in
// touched, and the expected renames as (old, new) pairs, which default to none.
TEST(CompareScans, FindsEveryDifferenceAndPairsOnlyCertainRenames) {
    struct Case {
        std::string name;
        TreeScan before;
        TreeScan after;
        std::set<std::string> touched;
        std::vector<Rename> renames = {};
    };
    // The cases show how the comparison works. A path keeps its entry unchanged only if its inode,
    // size and time all match; any one differing touches it. A vanished path whose inode reappears
    // under exactly one new path, with equal size and time, is reported as a rename and is not
    // touched. A folder is not touched by its own time alone, but is touched when it is renamed or
    // changes type.
    const std::vector<Case> cases = {
        {"nothing changed",
         {{"a.md", file(1, 5, 10)}, {"F", folder(2)}},
         {{"a.md", file(1, 5, 10)}, {"F", folder(2)}},
         {}},
        {"a write that keeps the size changes the time",
         {{"a.md", file(1, 5, 10)}},
         {{"a.md", file(1, 5, 11)}},
         {"a.md"}},
        {"a write within the clock's granularity changes the size",
         {{"a.md", file(1, 5, 10)}},
         {{"a.md", file(1, 6, 10)}},
         {"a.md"}},
        {"an atomic save replaces the inode",
         {{"a.md", file(1, 5, 10)}},
         {{"a.md", file(7, 5, 10)}},
         {"a.md"}},
        {"files that appear and vanish",
         {{"old.md", file(1, 5, 10)}},
         {{"new.md", file(2, 3, 12)}},
         {"old.md", "new.md"}},
        {"a file renamed",
         {{"a.md", file(1, 5, 10)}, {"keep.md", file(2, 1, 1)}},
         {{"b.md", file(1, 5, 10)}, {"keep.md", file(2, 1, 1)}},
         {},
         {{"a.md", "b.md"}}},
        {"a file renamed and written is a deletion and a creation",
         {{"a.md", file(1, 5, 10)}},
         {{"b.md", file(1, 9, 20)}},
         {"a.md", "b.md"}},
        {"a reused inode with other contents is no rename",
         {{"a.md", file(1, 5, 10)}},
         {{"b.md", file(1, 5, 99)}},
         {"a.md", "b.md"}},
        {"two vanished hard links: which one was renamed is unknown",
         {{"a.md", file(1, 5, 10)}, {"a2.md", file(1, 5, 10)}},
         {{"b.md", file(1, 5, 10)}},
         {"a.md", "a2.md", "b.md"}},
        {"a folder renamed: its files are renamed one by one, the folders touched",
         {{"X", folder(3)},
          {"X/a.md", file(4, 5, 10)},
          {"X/S", folder(5)},
          {"X/S/b.md", file(6, 2, 10)}},
         {{"Y", folder(3)},
          {"Y/a.md", file(4, 5, 10)},
          {"Y/S", folder(5)},
          {"Y/S/b.md", file(6, 2, 10)}},
         {"X", "X/S", "Y", "Y/S"},
         {{"X/a.md", "Y/a.md"}, {"X/S/b.md", "Y/S/b.md"}}},
        {"a folder's own time changes with its entries, which report themselves",
         {{"F", folder(2, 1)}},
         {{"F", folder(2, 50)}},
         {}},
        {"a file replaced by a folder of the same name",
         {{"F", file(2, 5, 10)}},
         {{"F", folder(3)}},
         {"F"}},
    };
    // The case name is streamed into both checks so that a failure says which case broke.
    for (const auto& test : cases) {
        ScanChanges changes = compare_scans(test.before, test.after);
        EXPECT_EQ(changes.touched, test.touched) << test.name;
        EXPECT_EQ(changes.renames, test.renames) << test.name;
    }
}

// Dot-named entries are left out together with everything under them. The symlink is recorded as
// an entry, but outside.md behind it is not, and the root itself gets no path.
TEST(ScanTree, LeavesOutHiddenEntriesAndDoesNotFollowLinks) {
    ScratchDir scratch;
    const fs::path root = scratch.path() / "notes";
    fs::create_directories(root / "Projects" / "Old");
    fs::create_directories(root / ".korvi" / "trash");
    fs::create_directories(root / "Projects" / ".git");
    write_file(root / "Projects" / "Plan.md", "plan");
    write_file(root / "Projects" / "Old" / "Was.md", "was");
    write_file(root / "Projects" / ".Plan.md.swp", "swap");
    write_file(root / ".korvi" / "trash" / "gone.md", "gone");
    write_file(root / "Projects" / ".git" / "HEAD", "ref");
    fs::create_directories(scratch.path() / "elsewhere");
    write_file(scratch.path() / "elsewhere" / "outside.md", "outside");
    fs::create_directory_symlink(scratch.path() / "elsewhere", root / "Linked");

    TreeScan scan;
    // A true result means the scan succeeded and filled the map.
    ASSERT_TRUE(scan_tree(root, scan));
    std::set<std::string> paths;
    for (const auto& [path, entry] : scan) paths.insert(path);
    EXPECT_EQ(paths, (std::set<std::string>{"Linked", "Projects", "Projects/Old",
                                            "Projects/Old/Was.md", "Projects/Plan.md"}));
    EXPECT_TRUE(scan.at("Projects").folder);
    EXPECT_FALSE(scan.at("Linked").folder);  // the link itself, not its folder
    // The expected entry is built from stat. The time is seconds times 1e9 plus nanoseconds, so 5
    // s and 7 ns gives 5000000007. The size 4 is the length of "plan".
    struct stat info {};
    ASSERT_EQ(::stat((root / "Projects" / "Plan.md").c_str(), &info), 0);
    EXPECT_EQ(scan.at("Projects/Plan.md"),
              (ScanEntry{false, info.st_ino, 4,
                         info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec}));

    // A missing root fails and empties the scan, which held five entries before this call.
    EXPECT_FALSE(scan_tree(scratch.path() / "missing", scan));
    EXPECT_TRUE(scan.empty());
    // A regular file given as the root fails as well.
    EXPECT_FALSE(scan_tree(root / "Projects" / "Plan.md", scan));
}

}  // namespace
}  // namespace korvi_server
