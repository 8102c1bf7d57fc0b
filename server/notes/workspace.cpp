// The workspace's life, and the changes made through it: each takes the change lock, changes the
// files through the store, then tells the catalog (and so the watcher's echo finds nothing new)
// and the pages.
#include "notes/workspace.hpp"

#include <fmt/format.h>

#include "store/note_path.hpp"

namespace korvi_server {

// The order of the steps matters. build_.active is set before the keeper starts, so progress reads
// as building from the first call. The watcher's callback only queues the batch under queue_lock_
// and wakes the keeper, so the watcher thread never touches the catalog. The keeper is started
// last, once the watcher and the starting state are in place.
Workspace::Workspace(WorkspaceOptions options)
    : options_(std::move(options)), store_(StoreOptions{options_.folder, options_.clock}) {
    build_.active = true;
    last_state_ = store_.state();
    // The watcher first, so that no change falls between it and the first listing.
    watcher_ = std::make_unique<FolderWatcher>(
        options_.folder,
        [this](ChangeBatch batch) {
            std::lock_guard lock(queue_lock_);
            batches_.push_back(std::move(batch));
            queue_signal_.notify_all();
        },
        options_.watch);
    // last_watch_mode_ is the baseline that reconcile compares against, so only later changes of
    // the watch mode are logged.
    last_watch_mode_ = std::string(mode_name(watcher_->mode()));
    keeper_ = std::thread([this] { keep(); });
}

Workspace::~Workspace() {
    stop();
}

// A second call returns at once, because stopping_ is checked and set under queue_lock_. The
// keeper is joined first, so no batch is applied afterwards. Waiters on the listing are released
// next, then the watcher is destroyed and the index pointer dropped. Last, the event sink is
// cleared under events_lock_, so an emit already under way finishes and none can start later.
void Workspace::stop() {
    {
        std::lock_guard lock(queue_lock_);
        if (stopping_) return;
        stopping_ = true;
        queue_signal_.notify_all();
    }
    if (keeper_.joinable()) keeper_.join();
    {
        // A keeper stopped before its first listing: callers waiting for it go on (with what the
        // catalog holds) rather than wait for good.
        std::unique_lock lock(catalog_lock_);
        listed_ = true;
    }
    listed_signal_.notify_all();
    std::unique_ptr<FolderWatcher> watcher;
    {
        std::lock_guard lock(queue_lock_);
        // The mode is saved before the watcher goes, so watch_mode can still answer after stop.
        final_watch_mode_ = std::string(mode_name(watcher_->mode()));
        watcher = std::move(watcher_);
    }
    watcher.reset();  // outside the lock: its last callback may still be taking it
    {
        std::lock_guard lock(index_lock_);
        index_.reset();  // closed once the last request using it is done
    }
    std::lock_guard lock(events_lock_);
    options_.events = nullptr;
}

std::string Workspace::watch_mode() const {
    std::lock_guard lock(queue_lock_);
    return watcher_ ? std::string(mode_name(watcher_->mode())) : final_watch_mode_;
}

std::string Workspace::watch_reason() const {
    std::lock_guard lock(queue_lock_);
    return watcher_ ? watcher_->reason() : std::string();
}

void Workspace::emit(std::string name, nlohmann::json data) const {
    // The sink is called while events_lock_ is held. This puts the events of all threads in one
    // order, and it lets stop clear the sink without racing a delivery.
    std::lock_guard lock(events_lock_);
    if (options_.events) options_.events(NoteEvent{std::move(name), std::move(data)});
}

void Workspace::log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

FolderState Workspace::last_state() const {
    std::shared_lock lock(catalog_lock_);
    return last_state_;
}

void Workspace::remember_state() {
    // The disk is looked at before catalog_lock_ is taken, so readers of the catalog are not held
    // up by the look.
    FolderState now = state();
    std::unique_lock lock(catalog_lock_);
    last_state_ = std::move(now);
}

void Workspace::wait_until_listed() const {
    // The shared lock lets many callers wait at once; condition_variable_any releases the lock
    // while they wait.
    std::shared_lock lock(catalog_lock_);
    listed_signal_.wait(lock, [this] { return listed_; });
}

Outcome<FolderListing> Workspace::list() const {
    FolderState now = state();
    // An unready folder is refused at once, without waiting for the listing, so a request on a
    // missing folder does not hang.
    if (!now.ready()) return now.refusal();
    wait_until_listed();
    std::shared_lock lock(catalog_lock_);
    return catalog_.listing();
}

// Every change call here follows the same pattern. It waits for the first listing so the catalog
// is complete, then takes change_lock_ so it cannot interleave with the keeper applying a batch.
// It changes the disk through the store and, on success, records the change in the catalog before
// the lock is released. When the watcher's echo is later applied under that same lock, it finds
// the file already known.
Outcome<Note> Workspace::create(std::string_view path, std::string_view text, bool unique) {
    wait_until_listed();
    std::lock_guard change(change_lock_);
    auto note = store_.create(path, text, unique);
    if (note) {
        // indexed starts false; file_appeared carries the old flag over only when tag and stamp
        // both match the catalog.
        CatalogFile file{FileKind::Note, FileStamp{note->mtime_ms, note->size}, note->tag, false};
        file_appeared(note->path, file);
    }
    return note;
}

Guarded<Saved> Workspace::save(std::string_view path, std::string_view text, std::string_view tag) {
    wait_until_listed();
    std::lock_guard change(change_lock_);
    auto saved = store_.save(path, text, tag);
    if (saved.outcome) {
        const Saved& now = *saved.outcome;
        file_appeared(now.path, CatalogFile{FileKind::Note, FileStamp{now.mtime_ms, now.size},
                                            now.tag, false});
    }
    return saved;
}

Guarded<Saved> Workspace::restore_snapshot(std::string_view path, std::string_view id,
                                           std::string_view tag) {
    wait_until_listed();
    std::lock_guard change(change_lock_);
    auto saved = store_.restore_snapshot(path, id, tag);
    if (saved.outcome) {
        const Saved& now = *saved.outcome;
        file_appeared(now.path, CatalogFile{FileKind::Note, FileStamp{now.mtime_ms, now.size},
                                            now.tag, false});
    }
    return saved;
}

Guarded<TrashItem> Workspace::remove(std::string_view path, std::optional<std::string_view> tag) {
    wait_until_listed();
    std::lock_guard change(change_lock_);
    auto removed = store_.remove(path, tag);
    // Removal updates the catalog and emits directly instead of going through file_appeared. The
    // path is still queued, so the keeper looks at it again.
    if (removed.outcome) {
        {
            std::unique_lock lock(catalog_lock_);
            catalog_.remove_file(path);
        }
        queue_index(std::string(path));
        emit("deleted", {{"path", std::string(path)}, {"kind", removed.outcome->kind}});
    }
    return removed;
}

Outcome<std::string> Workspace::make_folder(std::string_view path) {
    wait_until_listed();
    std::lock_guard change(change_lock_);
    auto made = store_.make_folder(path);
    if (made) {
        std::vector<std::string> added;
        {
            std::unique_lock lock(catalog_lock_);
            // add_folder returns the folders it newly adds, and each of them is announced as
            // created.
            added = catalog_.add_folder(*made);
        }
        folders_appeared(added);
    }
    return made;
}

Outcome<std::string> Workspace::remove_folder(std::string_view path) {
    wait_until_listed();
    std::lock_guard change(change_lock_);
    auto removed = store_.remove_folder(path);
    if (removed) {
        std::vector<std::string> files;
        {
            std::unique_lock lock(catalog_lock_);
            // The files that were below the folder are queued for the index, but only the folder
            // itself is announced as deleted.
            files = catalog_.remove_folder(*removed);
        }
        queue_index(files);
        emit("deleted", {{"path", *removed}, {"kind", "folder"}});
    }
    return removed;
}

Outcome<StoredAttachment> Workspace::store_attachment(std::optional<std::string_view> near,
                                                      std::string_view name,
                                                      std::string_view bytes) {
    wait_until_listed();
    std::lock_guard change(change_lock_);
    auto stored = store_.store_attachment(near, name, bytes);
    if (stored) {
        // If the stored file cannot be stat'ed, the stamp falls back to mtime 0 and the size the
        // store reported.
        FileStamp stamp = stamp_on_disk(stored->path).value_or(FileStamp{0, stored->size});
        file_appeared(stored->path, CatalogFile{kind_of_path(stored->path), stamp, {}, false});
    }
    return stored;
}

Outcome<Restored> Workspace::trash_restore(std::string_view id) {
    wait_until_listed();
    std::lock_guard change(change_lock_);
    auto restored = store_.trash_restore(id);
    if (restored) {
        // The kind comes from the path. A note that store_.read can read takes its stamp and tag
        // from that same read, so the two match. Otherwise only the stamp on disk is used, and
        // with no stamp at all the default one is kept.
        CatalogFile file{kind_of_path(restored->path), {}, {}, false};
        if (file.kind == FileKind::Note) {
            // The tag comes with the event; a note that is not text goes without one.
            if (auto note = store_.read(restored->path)) {
                file.stamp = FileStamp{note->mtime_ms, note->size};
                file.tag = note->tag;
            } else if (auto stamp = stamp_on_disk(restored->path)) {
                file.stamp = *stamp;
            }
        } else if (auto stamp = stamp_on_disk(restored->path)) {
            file.stamp = *stamp;
        }
        file_appeared(restored->path, file);
    }
    return restored;
}

}  // namespace korvi_server
