// The folder watcher on real folders, changed by other programs (a shell), with inotify and with
// the polling fallback.
#include "watch/folder_watcher.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "test_support.hpp"

namespace korvi_server {
namespace {

namespace fs = std::filesystem;
using korvi::testing::ScratchDir;
using korvi::testing::write_file;
using namespace std::chrono_literals;
using Batches = std::vector<ChangeBatch>;
using Condition = std::function<bool(const Batches&)>;

// Collects the batches the watcher hands over on its thread.
class Recorder {
  public:
    // Runs on the watcher's thread: the lock guards the list against the test thread's reads, and
    // the notify wakes wait_until. The lambda captures `this`, so the Recorder must outlive the
    // watcher, as each test declares it first.
    FolderWatcher::Callback callback() {
        return [this](ChangeBatch batch) {
            std::lock_guard lock(mutex_);
            batches_.push_back(std::move(batch));
            arrived_.notify_all();
        };
    }

    // Waits for the condition over everything received so far; the deadline is generous, only a
    // watcher that misses the change runs into it.
    bool wait_until(const Condition& condition, std::chrono::seconds limit = 20s) {
        std::unique_lock lock(mutex_);
        // The predicate is checked again on every notify and spurious wakeup; the result is false
        // only when the limit passes with the condition still unmet.
        return arrived_.wait_for(lock, limit, [&] { return condition(batches_); });
    }

    // Returns a copy, so callers examine it without holding the lock while the watcher keeps
    // adding.
    Batches batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }

    // Called before each step so that step's checks see only what arrived after it began.
    void clear() {
        std::lock_guard lock(mutex_);
        batches_.clear();
    }

  private:
    // Mutable so the const batches() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    Batches batches_;
};

std::string describe(const Batches& batches) {
    std::string text;
    for (const auto& batch : batches) {
        text += batch.resync ? "resync (" + batch.reason + ") {" : "{";
        for (const auto& path : batch.touched) text += path + ", ";
        text += "} [";
        for (const auto& rename : batch.renames) text += rename.from + " -> " + rename.to + ", ";
        text += "]\n";
    }
    return text;
}

// True once every listed path has appeared in the touched set of some batch, possibly spread over
// several; extra paths do not matter.
Condition touched(std::set<std::string> paths) {
    return [paths = std::move(paths)](const Batches& batches) {
        std::set<std::string> missing = paths;
        for (const auto& batch : batches) {
            for (const auto& path : batch.touched) missing.erase(path);
        }
        return missing.empty();
    };
}

// True once some batch carries exactly this from/to pair.
Condition renamed(std::string from, std::string to) {
    return [rename = Rename{std::move(from), std::move(to)}](const Batches& batches) {
        for (const auto& batch : batches) {
            for (const auto& seen : batch.renames) {
                if (seen == rename) return true;
            }
        }
        return false;
    };
}

Condition resynced() {
    return [](const Batches& batches) {
        return std::any_of(batches.begin(), batches.end(), [](auto& b) { return b.resync; });
    };
}

// Both conditions must hold over the same batches.
Condition both(Condition a, Condition b) {
    return [a = std::move(a), b = std::move(b)](const Batches& batches) {
        return a(batches) && b(batches);
    };
}

// Every path a batch names, touched or renamed.
std::set<std::string> named(const Batches& batches) {
    // Used for the banned-path checks, so a path named only as a rename's end is caught too.
    std::set<std::string> paths;
    for (const auto& batch : batches) {
        paths.insert(batch.touched.begin(), batch.touched.end());
        for (const auto& rename : batch.renames) {
            paths.insert(rename.from);
            paths.insert(rename.to);
        }
    }
    return paths;
}

// Runs a shell script in `folder`: the changes come from another program.
void sh(const fs::path& folder, const std::string& script) {
    // The folder is single-quoted for the shell; std::system runs it through the shell, and a
    // non-zero status fails and leaves this function.
    std::string command = "cd '" + folder.string() + "' && " + script;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct Step {
    std::string script;
    Condition expected;
    // Paths (or, ending in '/', path prefixes) no batch may name. The step's script ends by
    // writing a marker file, so every earlier event has been handled once the marker is seen.
    std::vector<std::string> never = {};
};

// Each step runs alone against a cleared recorder, so at the end the recorder holds only the last
// step's batches.
void run_steps(const fs::path& root, Recorder& recorder, const std::vector<Step>& steps) {
    int number = 0;
    for (const auto& step : steps) {
        recorder.clear();
        std::string marker = "marker-" + std::to_string(++number) + ".md";
        sh(root, step.script + " && echo > " + marker);
        // Waiting for the expected condition alone could stop before later events arrive; also
        // waiting for the marker, written last, covers the whole script.
        bool seen = recorder.wait_until(both(step.expected, touched({marker})));
        Batches batches = recorder.batches();
        EXPECT_TRUE(seen) << step.script << "\n" << describe(batches);
        for (const auto& path : named(batches)) {
            for (const auto& banned : step.never) {
                // A banned "A/" rejects "A/sub/n.md" but not "A" itself; without the slash a ban
                // matches one path exactly.
                bool hit = banned.ends_with('/') ? path.starts_with(banned) : path == banned;
                EXPECT_FALSE(hit) << step.script << " named " << path << "\n" << describe(batches);
            }
        }
        // The marker is deleted through the C library so the next step starts without it.
        std::remove((root / marker).c_str());
    }
}

TEST(FolderWatcher, ReportsFilesAndFoldersCreatedChangedRenamedAndDeleted) {
    ScratchDir scratch;
    const fs::path root = scratch.path();
    // The root, Old and Keep make the three watched folders checked below.
    fs::create_directories(root / "Old");
    fs::create_directories(root / "Keep");
    write_file(root / "a.md", "a\n");
    write_file(root / "Old" / "o.md", "o\n");

    Recorder recorder;
    FolderWatcher watcher(root, recorder.callback());
    ASSERT_EQ(watcher.mode(), WatchMode::Inotify) << watcher.reason();
    EXPECT_EQ(watcher.reason(), "");
    EXPECT_EQ(watcher.watched_folders(), 3u);

    // A deletion shows up as a touch of the deleted path, a move within the tree as a rename, and
    // a mode change on the root as a touch of the empty path, the root's own name.
    run_steps(root, recorder,
              {
                  {"echo more >> a.md", touched({"a.md"})},
                  {"touch -m -d 2001-01-01 a.md", touched({"a.md"})},
                  {"echo new > b.md", touched({"b.md"})},
                  {"mv b.md c.md", renamed("b.md", "c.md")},
                  {"rm c.md", touched({"c.md"})},
                  {"mkdir F", touched({"F"})},
                  {"mv F G", renamed("F", "G")},
                  {"mv Old/o.md Keep/o.md", renamed("Old/o.md", "Keep/o.md")},
                  {"mv a.md Keep/", renamed("a.md", "Keep/a.md")},
                  {"rmdir G", touched({"G"})},
                  {"rm -r Old", touched({"Old"})},
                  {"chmod 700 .", touched({""})},
              });
    // Old was removed and F, renamed to G, was removed, leaving two.
    EXPECT_EQ(watcher.watched_folders(), 2u);  // the notes folder and Keep
}

TEST(FolderWatcher, ReportsEverythingMadeInANewFolderBeforeItsWatchExisted) {
    ScratchDir scratch;
    Recorder recorder;
    FolderWatcher watcher(scratch.path(), recorder.callback());
    ASSERT_EQ(watcher.mode(), WatchMode::Inotify) << watcher.reason();

    // Several rounds: whether the files come before or after the watch is up is a race.
    for (int round = 0; round < 5; ++round) {
        // A fresh top folder each round keeps the rounds' paths apart.
        const std::string top = "New" + std::to_string(round);
        // 44 paths: the three folders, deep.md and the forty numbered files.
        std::set<std::string> expected = {top, top + "/a", top + "/a/b", top + "/a/b/deep.md"};
        for (int i = 0; i < 40; ++i) expected.insert(top + "/f" + std::to_string(i) + ".md");
        recorder.clear();
        // mkdir -p makes all three levels at once and files follow at once, so they may exist
        // before any watch on the new folders does; they must be reported all the same.
        sh(scratch.path(), "mkdir -p " + top + "/a/b && echo deep > " + top +
                               "/a/b/deep.md && i=0 && while [ $i -lt 40 ]; do echo $i > " + top +
                               "/f$i.md; i=$((i+1)); done");
        EXPECT_TRUE(recorder.wait_until(touched(expected))) << "round " << round << "\n"
                                                            << describe(recorder.batches());
        // Catching up on the new folders must not fall back to a resync.
        EXPECT_FALSE(resynced()(recorder.batches()));
    }
    // The root plus three folders per round (top, a, a/b) over five rounds: 16.
    EXPECT_EQ(watcher.watched_folders(), 1u + 5 * 3);
}

TEST(FolderWatcher, KeepsFolderPathsRightAcrossRenamesAndMovesInAndOut) {
    ScratchDir scratch;
    // The notes folder is a subfolder so that `outside` sits beside it, beyond the watcher's
    // reach.
    const fs::path root = scratch.path() / "notes";
    const fs::path outside = scratch.path() / "outside";
    fs::create_directories(root / "A" / "sub");
    fs::create_directories(outside);
    write_file(root / "A" / "top.md", "t\n");
    write_file(root / "A" / "sub" / "n.md", "n\n");

    Recorder recorder;
    FolderWatcher watcher(root, recorder.callback());
    ASSERT_EQ(watcher.mode(), WatchMode::Inotify) << watcher.reason();
    // Quoted so the path survives the shell.
    const std::string out = "'" + outside.string() + "'";

    // Each step's banned prefixes check that paths under a folder's old name never leak out after
    // it moved.
    run_steps(root, recorder,
              {
                  {"mv A B && echo x >> B/sub/n.md && echo y >> B/top.md",
                   both(renamed("A", "B"), touched({"B/sub/n.md", "B/top.md"})),
                   {"A/"}},
                  {"mv B/sub C && echo z >> C/n.md",
                   both(renamed("B/sub", "C"), touched({"C/n.md"})),
                   {"B/sub/n.md"}},
                  // A folder made and filled at once: its watch may come before or after the move.
                  {"mkdir B/new && mv C B/new/C2 && echo w >> B/new/C2/n.md",
                   touched({"B/new/C2/n.md"}),
                   {"C/n.md"}},
                  // Out of the notes folder is a deletion; what happens out there is not ours.
                  {"mv B " + out + "/B && echo v >> " + out + "/B/new/C2/n.md",
                   touched({"B"}),
                   {"B/new/C2/n.md"}},
                  // Back in is a creation, with everything inside.
                  {"mv " + out + "/B Back", touched({"Back", "Back/top.md", "Back/new/C2/n.md"})},
                  {"echo u >> Back/new/C2/n.md", touched({"Back/new/C2/n.md"})},
              });
    // Only the last step's batches remain, so this checks that appending to the moved-in file gave
    // no rename.
    for (const auto& batch : recorder.batches()) EXPECT_TRUE(batch.renames.empty());
    EXPECT_EQ(watcher.watched_folders(), 4u);  // notes, Back, Back/new, Back/new/C2
}

TEST(FolderWatcher, IgnoresHiddenFilesAndFolders) {
    ScratchDir scratch;
    const fs::path root = scratch.path();
    // .korvi/trash exists from the start but is hidden, so only the root and Projects are watched.
    fs::create_directories(root / ".korvi" / "trash");
    fs::create_directories(root / "Projects");
    write_file(root / "Plan.md", "plan\n");
    write_file(root / "Draft.md", "draft\n");

    Recorder recorder;
    FolderWatcher watcher(root, recorder.callback());
    ASSERT_EQ(watcher.mode(), WatchMode::Inotify) << watcher.reason();
    EXPECT_EQ(watcher.watched_folders(), 2u);

    run_steps(root, recorder,
              {
                  {"echo t > .korvi/trash/t.md && echo s > Projects/.Plan.md.swp && "
                   "mkdir -p .hidden/inner && echo h > .hidden/inner/h.md && "
                   "mv .hidden Projects/.moved",
                   [](const Batches&) { return true; },
                   {".korvi/", "Projects/.Plan.md.swp", ".hidden/", "Projects/.moved/"}},
                  // An atomic save: a hidden temporary file renamed over the note.
                  {"echo saved > .Plan.md.tmp && mv .Plan.md.tmp Plan.md", touched({"Plan.md"})},
                  // A note moved to the trash is gone.
                  {"mv Draft.md .korvi/trash/Draft.md", touched({"Draft.md"})},
                  // A folder hidden by a rename is gone; shown again, it is new.
                  {"mv Projects .Projects", touched({"Projects"})},
                  {"mv .Projects Shown && echo n > Shown/n.md", touched({"Shown", "Shown/n.md"})},
              });
    // Only the last step's batches are left here; no name may start with a dot or hold a component
    // that does.
    for (const auto& path : named(recorder.batches())) {
        EXPECT_FALSE(path.starts_with('.') || path.find("/.") != std::string::npos) << path;
    }
    // Still two: the root and Shown, which was Projects.
    EXPECT_EQ(watcher.watched_folders(), 2u);
}

TEST(FolderWatcher, ABurstOfOutsideChangesIsOneResync) {
    ScratchDir scratch;
    fs::create_directories(scratch.path() / "burst");
    Recorder recorder;
    FolderWatcher watcher(scratch.path(), recorder.callback());
    ASSERT_EQ(watcher.mode(), WatchMode::Inotify) << watcher.reason();

    // A thousand new files in one folder, far more paths than a batch holds.
    sh(scratch.path(), "i=0; while [ $i -lt 1000 ]; do echo $i > burst/n$i.md; i=$((i+1)); done");
    ASSERT_TRUE(recorder.wait_until(resynced())) << describe(recorder.batches());
    write_file(scratch.path() / "after.md", "after\n");
    ASSERT_TRUE(recorder.wait_until(touched({"after.md"})));

    Batches batches = recorder.batches();
    // Normally two batches: the resync and after.md. A slow machine may split the burst.
    EXPECT_LE(batches.size(), 4u) << describe(batches);
    // No batch carries more than 256 touched paths.
    for (const auto& batch : batches) EXPECT_LE(batch.touched.size(), 256u);
}

TEST(FolderWatcher, AnOverflowingKernelQueueIsAResyncAndWatchingGoesOn) {
    // The kernel queues a limited number of events; while the watcher's thread is held in the
    // callback, a flood larger than that overflows the queue.
    int queue_limit = std::stoi(korvi::testing::slurp("/proc/sys/fs/inotify/max_queued_events"));
    ScratchDir scratch;
    fs::create_directories(scratch.path() / "flood");
    std::mutex hold;
    // The test thread takes the mutex first, so the callback blocks on it once it runs.
    std::unique_lock held(hold);
    std::promise<void> entered;
    // Only the first callback fulfils the promise; a second set_value would throw
    // std::future_error.
    std::atomic<bool> first = true;
    Recorder recorder;
    auto record = recorder.callback();
    FolderWatcher watcher(scratch.path(), [&](ChangeBatch batch) {
        if (first.exchange(false)) entered.set_value();
        std::lock_guard wait_for_release(hold);
        record(std::move(batch));
    });
    ASSERT_EQ(watcher.mode(), WatchMode::Inotify) << watcher.reason();

    // The first batch comes from first.md; its callback then blocks, and from then on the
    // watcher's thread is not reading the queue.
    write_file(scratch.path() / "first.md", "first\n");
    // Waiting here guarantees the thread is held before the flood begins.
    ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);
    // Each file makes three events (created, written, closed). The folder made at the end is
    // lost with the rest of the queue, yet must be watched afterwards: its creation reaches the
    // watcher only as the overflow.
    sh(scratch.path(), "i=0; while [ $i -lt " + std::to_string(queue_limit / 3 + 500) +
                           " ]; do echo $i > flood/n$i.md; i=$((i+1)); done && mkdir Late");
    // Releasing lets the callback return, and the watcher then finds the queue overflowed.
    held.unlock();

    ASSERT_TRUE(recorder.wait_until(resynced())) << describe(recorder.batches());
    // Late must be watched even though its creation event was lost.
    run_steps(scratch.path(), recorder, {{"echo x > Late/x.md", touched({"Late/x.md"})}});
    EXPECT_EQ(watcher.watched_folders(), 3u);  // the notes folder, flood and Late
}

// Calls under which no inotify instance can be had.
InotifyCalls without_inotify(int error) {
    // Only init is replaced; errno is set so the watcher's reason carries its text, such as "Too
    // many open files" for EMFILE in the case table.
    InotifyCalls calls;
    calls.init = [error](int) {
        errno = error;
        return -1;
    };
    return calls;
}

// An add-watch that refuses once `allowed` watches exist, as the kernel does at the per-user
// watch limit.
InotifyCalls limited_watches(int allowed) {
    InotifyCalls calls;
    // Held by shared pointer so every copy of the calls counts against one total.
    auto used = std::make_shared<std::atomic<int>>(0);
    calls.add_watch = [used, allowed](int fd, const char* path, std::uint32_t mask) {
        // fetch_add returns the count before this call, so with allowed = 2 the first two calls
        // pass and the third gets ENOSPC; refused calls still count.
        if (used->fetch_add(1) >= allowed) {
            errno = ENOSPC;
            return -1;
        }
        return ::inotify_add_watch(fd, path, mask);
    };
    return calls;
}

TEST(FolderWatcher, PollsWhenInotifyCannotBeUsed) {
    struct Case {
        std::string name;
        InotifyCalls calls;
        std::string reason_mentions;
    };
    const std::vector<Case> cases = {
        {"the watch limit is reached while setting up", limited_watches(2), "max_user_watches"},
        {"no inotify instance is to be had", without_inotify(EMFILE), "Too many open files"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScratchDir scratch;
        const fs::path root = scratch.path();
        fs::create_directories(root / "A" / "B");
        write_file(root / "A" / "B" / "deep.md", "deep\n");
        write_file(root / "keep.md", "keep\n");

        Recorder recorder;
        WatchOptions options;
        options.poll_interval = 100ms;
        options.calls = test.calls;
        FolderWatcher watcher(root, recorder.callback(), options);
        // After the fallback no inotify watches are held.
        EXPECT_EQ(watcher.mode(), WatchMode::Polling);
        EXPECT_EQ(mode_name(watcher.mode()), "polling");
        EXPECT_NE(watcher.reason().find(test.reason_mentions), std::string::npos)
            << watcher.reason();
        EXPECT_EQ(watcher.watched_folders(), 0u);

        // Polling every 100 ms, a move still appears as a rename, and removing a folder names
        // every path that was under it.
        run_steps(root, recorder,
                  {
                      {"echo more >> A/B/deep.md", touched({"A/B/deep.md"})},
                      {"mv keep.md A/kept.md", renamed("keep.md", "A/kept.md")},
                      {"mkdir -p N/M && echo n > N/M/n.md", touched({"N", "N/M", "N/M/n.md"})},
                      {"rm -r A", touched({"A", "A/B", "A/B/deep.md", "A/kept.md"})},
                      {"mkdir .hidden && echo h > .hidden/h.md",
                       [](const Batches&) { return true; },
                       {".hidden", ".hidden/h.md"}},
                  });
        // Polling reports these changes path by path, without a resync.
        EXPECT_FALSE(resynced()(recorder.batches()));
    }
}

TEST(FolderWatcher, FallsBackToPollingWhenTheLimitIsReachedLater) {
    ScratchDir scratch;
    Recorder recorder;
    WatchOptions options;
    options.poll_interval = 100ms;
    // Only the root is watched at the start, so setup succeeds; One takes the second watch and Two
    // is refused.
    options.calls = limited_watches(2);
    FolderWatcher watcher(scratch.path(), recorder.callback(), options);
    ASSERT_EQ(watcher.mode(), WatchMode::Inotify);

    sh(scratch.path(), "mkdir One && mkdir Two");
    // Running out of watches later is reported as a resync whose reason matches the watcher's.
    ASSERT_TRUE(recorder.wait_until(resynced())) << describe(recorder.batches());
    EXPECT_EQ(watcher.mode(), WatchMode::Polling);
    EXPECT_NE(watcher.reason().find("watch limit"), std::string::npos) << watcher.reason();
    auto batches = recorder.batches();
    auto resync = std::find_if(batches.begin(), batches.end(), [](auto& b) { return b.resync; });
    EXPECT_EQ(resync->reason, watcher.reason());

    // After the switch both new folders are covered by polling.
    run_steps(scratch.path(), recorder,
              {{"echo x > Two/x.md && echo y > One/y.md", touched({"Two/x.md", "One/y.md"})}});
}

TEST(FolderWatcher, TheNotesFolderGoingAwayAndComingBackIsAResync) {
    for (bool polling : {false, true}) {
        SCOPED_TRACE(polling ? "polling" : "inotify");
        const WatchMode mode = polling ? WatchMode::Polling : WatchMode::Inotify;
        ScratchDir scratch;
        const fs::path root = scratch.path() / "notes";
        fs::create_directories(root / "Sub");
        Recorder recorder;
        WatchOptions options;
        options.poll_interval = 100ms;
        // ENOSYS denies inotify from the start, forcing polling.
        if (polling) options.calls = without_inotify(ENOSYS);
        FolderWatcher watcher(root, recorder.callback(), options);
        ASSERT_EQ(watcher.mode(), mode);

        // Both ways of losing the folder, moving and deleting, are tried in turn.
        for (const std::string away : {"mv notes elsewhere", "rm -r notes"}) {
            SCOPED_TRACE(away);
            recorder.clear();
            sh(scratch.path(), away);
            ASSERT_TRUE(recorder.wait_until(resynced())) << describe(recorder.batches());
            // While the folder is gone, no watches are held.
            EXPECT_EQ(watcher.watched_folders(), 0u);

            recorder.clear();
            sh(scratch.path(), "mkdir -p notes/Again");
            // Its return is another resync, and the mode does not change.
            ASSERT_TRUE(recorder.wait_until(resynced())) << describe(recorder.batches());
            EXPECT_EQ(watcher.mode(), mode);
            run_steps(root, recorder, {{"echo x > Again/x.md", touched({"Again/x.md"})}});
            // Under inotify the root and Again are watched; polling holds none.
            EXPECT_EQ(watcher.watched_folders(), polling ? 0u : 2u);
        }

        // A notes folder missing from the start is waited for in the same way.
        Recorder later;
        // A folder that does not exist yet still starts the watcher in the mode its calls allow.
        FolderWatcher waiting(scratch.path() / "not-yet", later.callback(), options);
        EXPECT_EQ(waiting.mode(), mode);
        sh(scratch.path(), "mkdir not-yet");
        ASSERT_TRUE(later.wait_until(resynced()));
        run_steps(scratch.path() / "not-yet", later, {{"echo x > x.md", touched({"x.md"})}});
    }
}

TEST(FolderWatcher, StopsPromptlyWhateverItIsWaitingFor) {
    ScratchDir scratch;
    write_file(scratch.path() / "a.md", "a\n");
    for (bool polling : {false, true}) {
        SCOPED_TRACE(polling ? "polling" : "inotify");
        WatchOptions options;
        // Everything it could wait for is an hour away: a batch, the next scan.
        options.timing.quiet = std::chrono::hours(1);
        options.timing.max_delay = std::chrono::hours(1);
        options.poll_interval = std::chrono::hours(1);
        if (polling) options.calls = without_inotify(ENOSYS);
        Recorder recorder;
        auto watcher =
            std::make_unique<FolderWatcher>(scratch.path(), recorder.callback(), options);
        EXPECT_EQ(watcher->mode(), polling ? WatchMode::Polling : WatchMode::Inotify);
        // Under inotify this change waits in the batcher for an hour; under polling the next scan
        // is an hour away.
        write_file(scratch.path() / "a.md", "changed\n");  // a batch is pending (inotify)
        auto start = std::chrono::steady_clock::now();
        // Destroying the watcher must stop its thread within ten seconds, not wait out the hour.
        watcher.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        // The pending batch is dropped at stop, not delivered.
        EXPECT_TRUE(recorder.batches().empty());
    }
}

}  // namespace
}  // namespace korvi_server
