// The notes folder a server works on, and switching to another: a new workspace is started for
// the new folder, the old one stopped, and every page told (a "folder" event). Events of a
// workspace that has been replaced never reach a page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/outcome.hpp"
#include "notes/note_event.hpp"
#include "notes/workspace.hpp"

namespace korvi_server {

struct NotesOptions {
    // Where the search index of a notes folder is kept.
    std::function<std::filesystem::path(const std::string& folder)> index_file;
    // Called with each folder switched to (to remember it among the recent ones).
    std::function<void(const std::string& folder)> switched;
    EventSink events;
    LogSink log;
    WatchOptions watch{};
};

struct Switched {
    std::string folder;
    std::string state;  // "ready", or why the folder cannot be used
};

class Notes {
  public:
    explicit Notes(NotesOptions options);
    ~Notes();
    Notes(const Notes&) = delete;
    Notes& operator=(const Notes&) = delete;

    // Starts on the folder given at start (REPO_PATH), usable or not: an unusable folder is a
    // state every call reports. A relative path is taken from the working folder.
    void open(const std::string& folder);

    // The workspace now; a caller keeps it for the length of one request.
    std::shared_ptr<Workspace> current() const;

    // Switches to an absolute folder path. 400 bad-request for a relative path, 404 not-found for
    // a missing folder (unless `create`), 409 is-file for a file, 403 folder-unreadable.
    Outcome<Switched> switch_to(const std::string& folder, bool create);

  private:
    std::shared_ptr<Workspace> start(const std::string& folder, std::uint64_t generation);
    std::uint64_t next_generation();

    NotesOptions options_;
    std::mutex switching_;  // one switch at a time
    mutable std::mutex lock_;
    std::shared_ptr<Workspace> current_;
    std::mutex events_lock_;             // events go out one at a time, in order
    std::uint64_t generation_ = 0;       // whose events go out
    std::uint64_t last_generation_ = 0;  // the newest workspace's
};

// The spelling of a notes folder: absolute (from the working folder), lexically normal, without
// a trailing '/'.
std::string notes_folder_path(const std::string& folder);

}  // namespace korvi_server
