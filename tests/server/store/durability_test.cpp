// A writer killed at random moments: after every kill the note is exactly one whole version, the
// snapshots and the trash hold whole texts, and nothing was lost on the way.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>

#include "store/atomic_file.hpp"
#include "store_fixture.hpp"

namespace korvi_server::testing {
namespace {

constexpr std::int64_t kStepMs = 6 * kMinuteMs;  // every save is due a snapshot

// Version n of the note: its number at both ends and a length that varies from 20 to 300 KB, so
// that a torn or mixed file cannot pass for a whole one.
std::string version_text(int n) {
    std::size_t body = 20000 + (static_cast<std::size_t>(n) * 7919) % 280000;
    return fmt::format("version {}\n{}\nend of version {}\n", n,
                       std::string(body, static_cast<char>('a' + n % 26)), n);
}

std::optional<int> version_of(const std::string& text) {
    int n = -1;
    if (std::sscanf(text.c_str(), "version %d\n", &n) != 1 || n < 0) return std::nullopt;
    if (text != version_text(n)) return std::nullopt;
    return n;
}

std::string scratch_text(int k) {
    return fmt::format("scratch {}\n{}", k, std::string(1000 + k % 5000, 's'));
}

std::optional<int> scratch_number(const std::string& path) {
    static const std::regex pattern(R"(Scratch (\d+)\.md)");
    std::smatch m;
    if (!std::regex_match(path, m, pattern)) return std::nullopt;
    return std::stoi(m[1]);
}

// The child, until it is killed: for each version n, it creates the note "Scratch n.md" and
// deletes it, then saves version n of Plan.md. So when Plan.md holds version v, the scratch notes
// 1 … v are in the trash, and v + 1 may be anywhere on its way. A child first finishes the
// scratch note a killed one began. It exits with a code of its own only when something fails.
[[noreturn]] void write_until_killed(const fs::path& notes, int ready) {
    auto clock = std::make_shared<std::atomic<std::int64_t>>(kStartMs);
    NoteStore store(StoreOptions{notes.string(), [clock] { return clock->load(); }});
    auto note = store.read("Plan.md");
    if (!note) _exit(3);
    auto version = version_of(note->text);
    if (!version) _exit(4);
    auto trash = store.trash_list();
    if (!trash) _exit(8);
    std::string begun = fmt::format("Scratch {}.md", *version + 1);
    bool begun_in_trash = false;
    for (const TrashItem& item : *trash) begun_in_trash |= item.path == begun;

    // Ready: the kill is timed from here, so that it lands among the writes.
    if (write(ready, "r", 1) != 1) _exit(9);
    std::string tag = note->tag;
    for (int n = *version + 1;; ++n) {
        clock->store(kStartMs + n * kStepMs);
        std::string path = fmt::format("Scratch {}.md", n);
        if (!(path == begun && begun_in_trash)) {
            bool there = path == begun && store.read(path).ok();
            if (!there && !store.create(path, scratch_text(n), false)) _exit(6);
            if (!store.remove(path, std::nullopt).outcome) _exit(7);
        }
        auto saved = store.save("Plan.md", version_text(n), tag);
        if (!saved.outcome) _exit(5);
        tag = saved.outcome->tag;
    }
}

// Every temporary file below a folder, hidden folders included.
std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (is_temporary_name(entry.path().filename().string())) found.push_back(entry.path());
    }
    return found;
}

TEST(Durability, AWriterKilledAtRandomMomentsNeverLeavesATornNoteOrLosesAnything) {
    korvi::testing::ScratchDir scratch;
    fs::path notes = scratch.path() / "Notes";
    fs::create_directories(notes);
    write_file(notes / "Plan.md", version_text(0));

    std::mt19937 random(20260131);
    std::uniform_int_distribution<int> pause_us(0, 80000);
    int last = 0;
    int killed_while_running = 0;
    constexpr int kKills = 100;
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE(round);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) write_until_killed(notes, ready[1]);
        close(ready[1]);
        char byte = 0;
        bool started = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        usleep(static_cast<useconds_t>(pause_us(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(started && WIFSIGNALED(status))
            << "the writer stopped by itself with status " << WEXITSTATUS(status);
        killed_while_running += WTERMSIG(status) == SIGKILL;

        // Opening the store tidies what the kill left; the clock is far enough on for
        // half-made trash records to count as abandoned.
        NoteStore store(StoreOptions{notes.string(), [] { return kStartMs + 1000000 * kStepMs; }});
        EXPECT_TRUE(temporaries(notes).empty());

        // The note: one whole version, never older than before.
        auto note = store.read("Plan.md");
        ASSERT_TRUE(note.ok()) << note.failure().message;
        auto version = version_of(note->text);
        ASSERT_TRUE(version.has_value()) << "torn note of " << note->text.size() << " bytes";
        ASSERT_GE(*version, last);
        last = *version;

        // Snapshots: whole earlier versions, newest first, the newest the version just replaced
        // (or the current one, when the kill came between the snapshot and the rename).
        auto snapshots = store.snapshots("Plan.md");
        ASSERT_TRUE(snapshots.ok());
        if (*version > 0) {
            ASSERT_FALSE(snapshots->empty());
        }
        int previous = *version + 1;
        for (const SnapshotInfo& info : *snapshots) {
            auto snapshot = store.snapshot("Plan.md", info.id);
            ASSERT_TRUE(snapshot.ok()) << snapshot.failure().message;
            auto kept = version_of(snapshot->text);
            ASSERT_TRUE(kept.has_value()) << "torn snapshot " << info.id;
            EXPECT_EQ(info.tag, version_tag(snapshot->text));
            EXPECT_EQ(info.at, kStartMs + (*kept + 1) * kStepMs);
            EXPECT_LT(*kept, previous);
            previous = *kept;
        }
        if (!snapshots->empty()) {
            int newest = *version_of(store.snapshot("Plan.md", snapshots->front().id)->text);
            EXPECT_TRUE(newest == *version - 1 || newest == *version) << newest;
        }

        // Scratch notes: each whole, in the trash once, none lost; only the one under way when
        // the writer was killed may still be in the folder.
        auto listing = store.scan();
        auto trash = store.trash_list();
        ASSERT_TRUE(listing.ok() && trash.ok());
        for (const auto& file : listing->notes) {
            if (file.path == "Plan.md") continue;
            EXPECT_EQ(scratch_number(file.path), *version + 1) << file.path;
            EXPECT_EQ(store.read(file.path)->text, scratch_text(*version + 1));
        }
        std::set<int> in_trash;
        for (const TrashItem& item : *trash) {
            auto k = scratch_number(item.path);
            ASSERT_TRUE(k.has_value()) << item.path;
            EXPECT_LE(*k, *version + 1);
            EXPECT_TRUE(in_trash.insert(*k).second) << "twice: " << item.path;
            auto entry = store.trash_read(item.id);
            ASSERT_TRUE(entry.ok()) << entry.failure().message;
            EXPECT_EQ(entry->text, scratch_text(*k));
            EXPECT_EQ(item.size, scratch_text(*k).size());
        }
        for (int k = 1; k <= *version; ++k) EXPECT_TRUE(in_trash.count(k)) << "lost: " << k;
        // Nothing sits in the trash folder that the list does not show.
        std::size_t item_folders = 0;
        if (fs::exists(notes / ".korvi/trash")) {
            for (const auto& entry : fs::directory_iterator(notes / ".korvi/trash")) {
                item_folders += entry.is_directory();
            }
        }
        EXPECT_EQ(item_folders, trash->size());
    }
    EXPECT_EQ(killed_while_running, kKills);
    // The writer got somewhere: the kills did not all come before its first save. (How far
    // depends on how quickly this machine flushes files to disk.)
    EXPECT_GT(last, 0);
    std::printf("%d kills; the writer reached version %d\n", kKills, last);
}

}  // namespace
}  // namespace korvi_server::testing
