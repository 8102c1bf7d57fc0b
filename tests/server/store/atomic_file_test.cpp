// Atomic writes at the file level: what is left when a write fails or a writer was killed.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "store/atomic_file.hpp"
#include "store/file_ops.hpp"
#include "store_fixture.hpp"

namespace korvi_server::testing {
namespace {

using AtomicFile = StoreTest;

// directory_iterator gives no fixed order, so the names are sorted before they are compared.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A process id that is certainly not running: a child that has exited and been reaped.
pid_t finished_process() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    // Reaping matters: an exited child that is not waited for lingers as a zombie and still holds
    // its pid.
    waitpid(child, nullptr, 0);
    return child;
}

// In Refuse mode, a regular file, a folder and a dangling link all count as taken. Each is refused
// with "exists", and no temporary file stays beside them.
TEST_F(AtomicFile, CreateRefusesAnyTakenNameAndLeavesNothingBehind) {
    put("a.md", "mine");
    fs::create_directories(notes() / "dir.md");
    // The link's target "nowhere" does not exist. The name still counts as taken.
    fs::create_symlink("nowhere", notes() / "link.md");
    for (const char* name : {"a.md", "dir.md", "link.md"}) {
        SCOPED_TRACE(name);
        Status created =
            write_file_atomically((notes() / name).string(), "new", Existing::Refuse, name);
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(created.failure().code, "exists");
    }
    EXPECT_EQ(text_of("a.md"), "mine");
    // Only the three originals remain, which shows that no temporary file was left by a refused
    // create.
    EXPECT_EQ(names_in(notes()), (std::vector<std::string>{"a.md", "dir.md", "link.md"}));
}

// A replace that cannot happen reports why and leaves no temporary file. A folder at the target
// gives "is-folder", a missing parent gives "not-found".
TEST_F(AtomicFile, AFailedReplaceLeavesTheOldFileAndNoTemporary) {
    fs::create_directories(notes() / "dir.md");
    // The last argument is the name used in messages, as the "not-found" message below shows: it
    // names "no/such/a.md", not the full path.
    Status saved =
        write_file_atomically((notes() / "dir.md").string(), "x", Existing::Replace, "dir.md");
    EXPECT_EQ(saved.failure().code, "is-folder");
    Status missing = write_file_atomically((notes() / "no/such/a.md").string(), "x",
                                           Existing::Replace, "no/such/a.md");
    EXPECT_EQ(missing.failure().code, "not-found");
    EXPECT_EQ(missing.failure().message, "Could not save no/such/a.md: it does not exist.");
    EXPECT_EQ(names_in(notes()), (std::vector<std::string>{"dir.md"}));
}

// The accepted shape is a dot, "korvi-", decimal digits, a dash, twelve lowercase hex digits and a
// final ".tmp". Each refused name breaks one of these parts, for example with letters for the pid,
// uppercase hex or five hex digits.
TEST_F(AtomicFile, TemporaryNames) {
    EXPECT_TRUE(is_temporary_name(".korvi-123-0123456789ab.tmp"));
    EXPECT_FALSE(is_temporary_name(".korvi-123-0123456789ab.tmp.md"));
    EXPECT_FALSE(is_temporary_name(".korvi-abc-0123456789ab.tmp"));
    EXPECT_FALSE(is_temporary_name(".korvi-123-0123456789AB.tmp"));
    EXPECT_FALSE(is_temporary_name(".korvi-123-01234.tmp"));
    EXPECT_FALSE(is_temporary_name(".korvi--0123456789ab.tmp"));
    EXPECT_FALSE(is_temporary_name("korvi-123-0123456789ab.tmp"));
    EXPECT_FALSE(is_temporary_name(".korvi"));
}

// Opening the store deletes temporaries whose pid is no longer running, including those under the
// server's own .korvi folder. It keeps live writers' files, names that do not match the pattern,
// files in other hidden folders and anything reached through a link that leads outside.
TEST_F(AtomicFile, OpeningTheStoreRemovesOnlyTemporariesOfProcessesThatAreGone) {
    std::string dead = fmt::format(".korvi-{}-0123456789ab.tmp", finished_process());
    // The test's parent process is surely running while the test runs, so this file must survive.
    std::string alive = fmt::format(".korvi-{}-0123456789ab.tmp", getppid());
    put("Projects/" + dead, "half a note");
    put("Projects/" + alive, "a write under way elsewhere");
    put(".korvi/snapshots/Plan.md/" + dead, "half a snapshot");
    // This name does not match the temporary pattern, so the file is not the store's to delete.
    put(".korvi-notes.tmp", "not ours");
    put(".git/" + dead, "in another program's hidden folder");
    fs::path outside = scratch_.path() / "outside";
    fs::create_directories(outside);
    write_file(outside / dead, "outside");
    // The cleanup must not follow this link. The dead-pid file outside the notes folder stays.
    fs::create_symlink(outside, notes() / "OutLink");

    open_store();
    EXPECT_FALSE(there("Projects/" + dead));
    EXPECT_FALSE(there(".korvi/snapshots/Plan.md/" + dead));
    EXPECT_TRUE(there("Projects/" + alive));
    EXPECT_TRUE(there(".korvi-notes.tmp"));
    EXPECT_TRUE(there(".git/" + dead));
    EXPECT_TRUE(fs::exists(outside / dead));
}

// This function returns 0 on success and EEXIST when the destination name exists in any form. It
// leaves both files untouched on refusal.
TEST_F(AtomicFile, WithoutRenameNoReplaceATakenNameIsStillRefused) {
    // The path taken on file systems that lack the flag, exercised directly.
    put("from.md", "moving");
    put("taken.md", "mine");
    fs::create_directories(notes() / "folder");
    fs::create_symlink("nowhere", notes() / "dangling.md");
    auto at = [&](const char* name) { return (notes() / name).string(); };
    for (const char* taken : {"taken.md", "folder", "dangling.md"}) {
        SCOPED_TRACE(taken);
        // A file, a folder and a dangling link are all refused, so the check treats any existing
        // directory entry as taken.
        EXPECT_EQ(rename_unless_taken_without_flag(at("from.md"), at(taken)), EEXIST);
    }
    EXPECT_EQ(text_of("from.md"), "moving");
    EXPECT_EQ(text_of("taken.md"), "mine");

    EXPECT_EQ(rename_unless_taken_without_flag(at("from.md"), at("free.md")), 0);
    EXPECT_EQ(text_of("free.md"), "moving");
    EXPECT_FALSE(there("from.md"));

    put("folder/inside.md", "x");
    fs::create_directories(notes() / "other");
    // "other" is an empty folder, which a plain rename(2) would silently replace. Here that is
    // refused too.
    EXPECT_EQ(rename_unless_taken_without_flag(at("folder"), at("other")), EEXIST);
    EXPECT_EQ(rename_unless_taken_without_flag(at("folder"), at("moved")), 0);
    EXPECT_EQ(text_of("moved/inside.md"), "x");
}

}  // namespace
}  // namespace korvi_server::testing
