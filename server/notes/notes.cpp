/*
 * Keeps one current Workspace for the server and replaces it when the notes folder changes. open
 * and switch_to both hold switching_, so two replacements never interleave. Each builds the new
 * workspace through start, whose event callback forwards an event only while generation_ still
 * equals the number that workspace was started with. lock_ guards only the current_ pointer, so
 * current() hands out a shared_ptr that stays valid for one request even across a switch.
 * events_lock_ puts event delivery and the generation change in one order, so once generation_
 * moves on, the replaced workspace's late events are dropped.
 */
#include "notes/notes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <system_error>

namespace korvi_server {

// An empty input is returned unchanged rather than made absolute. Otherwise, e.g. "notes/../x/"
// from working folder /srv becomes "/srv/notes/../x/", then "/srv/x/" once lexically normal, then
// "/srv/x" once trimmed; the size check leaves a bare "/" as it is.
std::string notes_folder_path(const std::string& folder) {
    if (folder.empty()) return folder;  // no folder at all: a state of its own
    std::filesystem::path path(folder);
    std::error_code error;
    if (!path.is_absolute()) path = std::filesystem::absolute(path, error);
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

Notes::Notes(NotesOptions options) : options_(std::move(options)) {}

Notes::~Notes() {
    // The workspace is moved out under lock_ and stopped after the lock is released, so stop,
    // which joins the keeper thread, never runs while lock_ is held.
    std::shared_ptr<Workspace> last;
    {
        std::lock_guard lock(lock_);
        last = std::move(current_);
    }
    if (last) last->stop();
}

std::shared_ptr<Workspace> Notes::start(const std::string& folder, std::uint64_t generation) {
    WorkspaceOptions options;
    options.folder = folder;
    options.index_file = options_.index_file(folder);
    options.log = options_.log;
    options.watch = options_.watch;
    if (options_.events) {
        // The captured generation ties every forwarded event to this one start. Because the check
        // runs under events_lock_, it is ordered with the generation change in open and switch_to.
        // Events a new workspace sends before its generation is published are dropped.
        options.events = [this, generation](NoteEvent event) {
            std::lock_guard order(events_lock_);
            if (generation_ == generation) options_.events(std::move(event));
        };
    }
    return std::make_shared<Workspace>(std::move(options));
}

void Notes::open(const std::string& folder) {
    // Unlike switch_to, this installs the new workspace before the old one stops, sends no
    // "folder" event, and calls switched only when the new folder is ready.
    std::lock_guard switching(switching_);
    const std::uint64_t generation = next_generation();
    auto workspace = start(notes_folder_path(folder), generation);
    std::shared_ptr<Workspace> old;
    {
        std::lock_guard lock(lock_);
        old = std::exchange(current_, workspace);
    }
    {
        std::lock_guard order(events_lock_);
        generation_ = generation;
    }
    // The old workspace is stopped outside lock_, so current() is not held up while its keeper is
    // joined.
    if (old) old->stop();
    if (workspace->state().ready() && options_.switched) options_.switched(workspace->folder());
}

// last_generation_ only grows, so every started workspace gets a distinct number starting at 1.
// generation_ starts at 0, so no workspace matches it before it has been made current.
std::uint64_t Notes::next_generation() {
    std::lock_guard order(events_lock_);
    return ++last_generation_;
}

std::shared_ptr<Workspace> Notes::current() const {
    std::lock_guard lock(lock_);
    return current_;
}

// All checks run before switching_ is taken, so a refusal leaves the current workspace untouched.
// A missing folder is created, parents included, only when create is set and stat failed with
// ENOENT; any other stat error is answered with not-found.
Outcome<Switched> Notes::switch_to(const std::string& requested, bool create) {
    if (requested.empty() || requested.front() != '/') {
        return failure(Fault::BadRequest, "bad-request",
                       fmt::format("\"{}\" is not an absolute folder path.", requested));
    }
    const std::string folder = notes_folder_path(requested);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) {
            return failure(Fault::NotFound, "not-found",
                           fmt::format("There is no folder {}.", folder));
        }
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            return failure(
                Fault::Forbidden, "not-writable",
                fmt::format("Could not create the folder {}: {}.", folder, error.message()));
        }
    } else if (!S_ISDIR(st.st_mode)) {
        return failure(Fault::Conflict, "is-file",
                       fmt::format("{} is a file, not a folder.", folder));
    } else if (access(folder.c_str(), R_OK | X_OK) != 0) {
        return failure(Fault::Forbidden, "folder-unreadable",
                       fmt::format("The folder {} cannot be read.", folder));
    }

    std::lock_guard switching(switching_);
    // The old workspace stops first (its index may be the one the new one opens): requests still
    // holding it reach its files, but it keeps nothing current and announces nothing.
    if (auto old = current()) old->stop();
    const std::uint64_t generation = next_generation();
    auto workspace = start(folder, generation);
    {
        std::lock_guard lock(lock_);
        current_ = workspace;
    }
    // The state is sampled once, so the "folder" event and the returned Switched always agree.
    FolderState state = workspace->state();
    {
        // The old folder's events end here, and the new one's start after this one.
        std::lock_guard order(events_lock_);
        // Setting generation_ and sending the "folder" event under the same lock puts the
        // announcement after every delivered event of the old folder and before any event of the
        // new one.
        generation_ = generation;
        if (options_.events) {
            options_.events(NoteEvent{"folder", {{"folder", folder}, {"state", state.code()}}});
        }
    }
    if (options_.switched) options_.switched(folder);
    if (options_.log) options_.log(fmt::format("switched to the notes folder {}", folder));
    return Switched{folder, std::string(state.code())};
}

}  // namespace korvi_server
