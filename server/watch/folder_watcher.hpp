// Watches the notes folder and everything below it (hidden files and folders left out) for
// changes made by any program, and hands them to a callback in batches (see ChangeBatch for how
// to apply one). Uses inotify, one watch per folder, on a thread of its own; when inotify cannot
// be used (no inotify instance to be had, or the per-user watch limit is reached) it falls back to
// comparing scans of the folder every couple of seconds.
//
// Start the watcher before the first listing of the folder, so that no change falls between the
// two. The callback runs on the watcher's thread: it must be quick and must not throw (post the
// batch to the main loop and return). The destructor stops the thread promptly and joins it; no
// callback runs after it returns.
#pragma once

#include <sys/inotify.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "watch/change_batch.hpp"
#include "watch/change_batcher.hpp"

namespace korvi_server {

enum class WatchMode { Inotify, Polling };

// "inotify" or "polling", as the API reports it.
std::string_view mode_name(WatchMode mode);

// The inotify calls the watcher makes; tests replace them to act out the kernel refusing (for
// instance a watch limit), never by changing the machine's real limits.
struct InotifyCalls {
    std::function<int(int flags)> init = ::inotify_init1;
    std::function<int(int fd, const char* path, std::uint32_t mask)> add_watch =
        ::inotify_add_watch;
};

struct WatchOptions {
    BatchTiming timing;
    // How often the folder is scanned when polling, and how often a vanished notes folder is
    // looked for again.
    std::chrono::milliseconds poll_interval{2000};
    InotifyCalls calls;
};

class FolderWatcher {
  public:
    using Callback = std::function<void(ChangeBatch)>;

    // Sets up the watches (or the first scan) before returning, then watches on its own thread.
    // A notes folder that is missing is looked for every poll interval; once it is there, a batch
    // with a resync says so. Never throws for a folder that cannot be watched.
    FolderWatcher(std::filesystem::path root, Callback on_batch, WatchOptions options = {});
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Inotify, or polling after a fallback. The mode changes at most once, from inotify to
    // polling, and a batch with a resync (whose reason says why) goes out when it does.
    WatchMode mode() const;
    // Why the watcher polls, for a person (the server prints it); empty while using inotify.
    std::string reason() const;
    // How many folders hold an inotify watch now (0 when polling).
    std::size_t watched_folders() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace korvi_server
