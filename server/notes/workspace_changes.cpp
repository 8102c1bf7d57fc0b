// Telling the catalog and the pages what changed: after a change made here, and when the
// watcher hands over a batch of paths that other programs may have changed.
#include <sys/stat.h>

#include <fmt/format.h>

#include "notes/workspace.hpp"
#include "store/file_ops.hpp"
#include "store/note_path.hpp"
#include "store/note_text.hpp"
#include "store/version_tag.hpp"

namespace korvi_server {

namespace {

// Builds the event body for a file. The tag is added only for notes that have one, so a note over
// the size limit (empty tag) is announced without "tag".
nlohmann::json file_event(const std::string& path, const CatalogFile& file) {
    nlohmann::json data = {{"path", path},
                           {"kind", kind_name(file.kind)},
                           {"mtime", file.stamp.mtime_ms},
                           {"size", file.stamp.size}};
    if (file.kind == FileKind::Note && !file.tag.empty()) data["tag"] = file.tag;
    return data;
}

// What is at a path of the notes folder now, as the list would show it.
struct OnDisk {
    enum class What { Nothing, File, Folder } what = What::Nothing;
    FileStamp stamp;
};

// Returns Nothing for an empty or unchecked path, a path that cannot be located, a missing or
// dangling target, a linked folder, or anything that is not a regular file. A file's stamp comes
// from stat on the resolved real path, so a link to a file gets the stamp of its target.
OnDisk look_at(const NotesRoot& root, const std::string& path) {
    if (path.empty() || !check_path(path)) return {};
    auto at = root.locate(path);
    if (!at || !at->exists || at->dangling) return {};
    // Links to folders are not followed by the list either.
    if (at->is_folder) return at->is_link ? OnDisk{} : OnDisk{OnDisk::What::Folder, {}};
    struct stat st;
    if (stat(at->real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return OnDisk{OnDisk::What::File,
                  FileStamp{mtime_ms(st), static_cast<std::uint64_t>(st.st_size)}};
}

// A note's tag and the stamp of the bytes it was taken from; nothing when it cannot be read. A
// note over the size limit has no tag.
std::optional<std::pair<std::string, FileStamp>> tag_on_disk(const NotesRoot& root,
                                                             const std::string& path) {
    auto at = root.locate(path);
    if (!at || !at->exists || at->dangling) return std::nullopt;
    auto bytes = read_file(at->real, kMaxNoteBytes, path);
    if (!bytes) {
        // Only too-large is tolerated. Such a note still gets a stamp from stat, with an empty
        // tag. Any other read failure gives no answer at all.
        if (bytes.failure().code != "too-large") return std::nullopt;
        struct stat st;
        if (stat(at->real.c_str(), &st) != 0) return std::nullopt;
        return std::pair{std::string(),
                         FileStamp{mtime_ms(st), static_cast<std::uint64_t>(st.st_size)}};
    }
    // The tag and the stamp come from the same read, so the tag describes exactly the bytes that
    // were stamped.
    return std::pair{version_tag(bytes->bytes), FileStamp{bytes->mtime_ms, bytes->size}};
}

}  // namespace

std::optional<FileStamp> Workspace::stamp_on_disk(std::string_view path) const {
    auto root = NotesRoot::open(options_.folder);
    if (!root) return std::nullopt;
    OnDisk found = look_at(*root, std::string(path));
    if (found.what != OnDisk::What::File) return std::nullopt;
    return found.stamp;
}

// to_index_ is a set, so a path queued twice is indexed only once; the notify wakes the keeper.
void Workspace::queue_index(const std::string& path) {
    std::lock_guard lock(queue_lock_);
    to_index_.insert(path);
    queue_signal_.notify_all();
}

void Workspace::queue_index(const std::vector<std::string>& paths) {
    // An empty list returns without taking the lock or waking the keeper.
    if (paths.empty()) return;
    std::lock_guard lock(queue_lock_);
    to_index_.insert(paths.begin(), paths.end());
    queue_signal_.notify_all();
}

void Workspace::folders_appeared(const std::vector<std::string>& folders) {
    for (const auto& folder : folders) emit("created", {{"path", folder}, {"kind", "folder"}});
}

// Take a note saved again with unchanged bytes. It has the same non-empty tag, so same is true:
// the catalog takes the new stamp, but nothing is queued or announced. Attachments count as the
// same by stamp instead. A note with an empty tag is never the same, so it is always queued and
// announced.
void Workspace::file_appeared(const std::string& path, CatalogFile file) {
    bool known = false;
    bool same = false;
    std::vector<std::string> added;
    {
        std::unique_lock lock(catalog_lock_);
        if (const CatalogFile* before = catalog_.find(path)) {
            known = true;
            same = before->kind == file.kind &&
                   (file.kind == FileKind::Note ? !file.tag.empty() && before->tag == file.tag
                                                : before->stamp == file.stamp);
            // The index flag survives only when the stamp is also unchanged.
            if (same && before->stamp == file.stamp) file.indexed = before->indexed;
        }
        added = catalog_.put_file(path, file);
    }
    // New parent folders are announced even when the file itself turns out to be unchanged.
    folders_appeared(added);
    if (same) return;
    queue_index(path);
    emit(known ? "changed" : "created", file_event(path, file));
}

// Runs on the keeper under change_lock_, so it never interleaves with a change made through the
// public calls. A batch that asks for a resync, or a root that cannot be opened, relists the whole
// folder instead.
void Workspace::reconcile(ChangeBatch batch) {
    std::lock_guard change(change_lock_);
    const std::string mode = watch_mode();
    if (mode != last_watch_mode_) {
        last_watch_mode_ = mode;
        log(fmt::format("watching {} by {}: {}", options_.folder, mode, watch_reason()));
    }
    auto root = NotesRoot::open(options_.folder);
    if (batch.resync || !root) {
        resync(batch.resync ? batch.reason : root.failure().message);
        return;
    }

    std::vector<NoteEvent> events;
    // Renames are applied first, so a moved file is already under its new path when refresh looks
    // at it.
    for (const Rename& rename : batch.renames) apply_rename(rename, events);
    // Both ends of a rename are looked at too: the rename may not have been all that happened.
    std::set<std::string> paths = std::move(batch.touched);
    for (const Rename& rename : batch.renames) {
        paths.insert(rename.from);
        paths.insert(rename.to);
    }
    // paths is a set, so each path is refreshed once, in sorted order.
    for (const std::string& path : paths) refresh(*root, path, events);

    // Events are gathered while the whole batch is applied and sent only at the end. Take
    // max_batch_events of 256: a batch that yields 300 events sends one resync saying "300 changes
    // at once" and none of the 300, although the catalog already holds all of them.
    if (events.size() > options_.max_batch_events) {
        emit("resync", {{"reason", fmt::format("{} changes at once", events.size())}});
        return;
    }
    for (NoteEvent& event : events) emit(std::move(event.name), std::move(event.data));
}

// Compares a fresh scan with the catalog. Every created, changed or deleted path is gathered for
// the index, and the catalog becomes the listing. A failed scan clears the catalog and gathers
// every file it held. The index is opened when there is none; otherwise the gathered paths join
// the queue.
void Workspace::resync(const std::string& reason) {
    remember_state();
    auto listing = store_.scan();
    std::vector<std::string> to_index;
    bool opened_index;
    {
        std::lock_guard lock(index_lock_);
        opened_index = index_ != nullptr;
    }
    if (!opened_index && listing) {
        // The folder is back: its index is to be built, and searches say so from now on.
        std::lock_guard lock(queue_lock_);
        build_ = Build{true, 0, 0, 0};
    }
    {
        std::unique_lock lock(catalog_lock_);
        if (listing) {
            ListingChanges changes = catalog_.compare(*listing);
            for (const auto& file : changes.created) to_index.push_back(file.path);
            for (const auto& file : changes.changed) to_index.push_back(file.path);
            to_index.insert(to_index.end(), changes.deleted.begin(), changes.deleted.end());
            catalog_.replace(*listing);
        } else {
            // The empty prefix takes every file in the catalog.
            to_index = catalog_.files_below("");
            catalog_.clear();
        }
    }
    if (!opened_index) {
        open_index();
    } else {
        std::lock_guard lock(queue_lock_);
        to_index_.insert(to_index.begin(), to_index.end());
        // Many notes to read again: searches say so until they are in.
        if (to_index_.size() > options_.index_batch && !build_.active) {
            build_ = Build{true, 0, to_index_.size(), 0};
            build_started_ = std::chrono::steady_clock::now();
        }
        queue_signal_.notify_all();
    }
    log(fmt::format("notes folder {}: listed again ({}){}", options_.folder, reason,
                    listing ? "" : ": " + listing.failure().message));
    // Pages are told to reload rather than being sent each difference.
    emit("resync", {{"reason", reason}});
}

void Workspace::apply_rename(const Rename& rename, std::vector<NoteEvent>& events) {
    std::vector<std::pair<std::string, std::string>> moved;
    nlohmann::json data = {{"from", rename.from}, {"to", rename.to}};
    {
        std::unique_lock lock(catalog_lock_);
        // Only a path the catalog knows is renamed here. The kind is taken from the destination
        // path, and the tag goes along only when both ends are notes.
        if (const CatalogFile* file = catalog_.find(rename.from)) {
            data["kind"] = kind_name(kind_of_path(rename.to));
            if (file->kind == FileKind::Note && kind_of_path(rename.to) == FileKind::Note &&
                !file->tag.empty()) {
                data["tag"] = file->tag;
            }
        } else if (catalog_.has_folder(rename.from)) {
            data["kind"] = "folder";
        } else {
            return;  // not known: the echo of a move made here, or looked at below
        }
        moved = catalog_.rename(rename.from, rename.to);
    }
    std::vector<std::string> to_index;
    // Both the old and the new path of every moved file are queued, so the index looks at each of
    // them.
    for (auto& [from, to] : moved) {
        to_index.push_back(from);
        to_index.push_back(to);
    }
    queue_index(to_index);
    events.push_back(NoteEvent{"renamed", std::move(data)});
}

void Workspace::refresh(const NotesRoot& root, const std::string& path,
                        std::vector<NoteEvent>& events) {
    // An empty path stands for the notes folder itself: only its state is checked again.
    if (path.empty()) {
        remember_state();  // the notes folder's own attributes: readable still?
        return;
    }
    OnDisk now = look_at(root, path);
    std::optional<CatalogFile> known;
    bool known_folder;
    {
        std::shared_lock lock(catalog_lock_);
        if (const CatalogFile* file = catalog_.find(path)) known = *file;
        known_folder = catalog_.has_folder(path);
    }

    // A known file that is now gone or has become a folder is deleted first. A path that turned
    // from file into folder therefore gives deleted, then created.
    if (known && now.what != OnDisk::What::File) {
        {
            std::unique_lock lock(catalog_lock_);
            catalog_.remove_file(path);
        }
        queue_index(path);
        events.push_back(NoteEvent{"deleted", {{"path", path}, {"kind", kind_name(known->kind)}}});
        known.reset();
    }
    if (known_folder && now.what != OnDisk::What::Folder) {
        std::vector<std::string> files;
        {
            std::unique_lock lock(catalog_lock_);
            files = catalog_.remove_folder(path);
        }
        queue_index(files);
        events.push_back(NoteEvent{"deleted", {{"path", path}, {"kind", "folder"}}});
    }

    if (now.what == OnDisk::What::Folder) {
        if (known_folder) return;  // its files are named one by one
        // A folder that appeared (made, or moved in from elsewhere) with whatever it holds.
        auto listing = scan_folder(root.real(), path);
        std::vector<std::string> added;
        std::vector<std::string> to_index;
        std::vector<std::pair<std::string, CatalogFile>> files;
        if (listing) {
            for (const auto& note : listing->notes) {
                CatalogFile file{FileKind::Note, FileStamp{note.mtime_ms, note.size}, {}, false};
                if (auto tagged = tag_on_disk(root, note.path)) {
                    file.tag = tagged->first;
                    file.stamp = tagged->second;
                }
                files.emplace_back(note.path, file);
            }
            for (const auto& attachment : listing->attachments) {
                files.emplace_back(attachment.path,
                                   CatalogFile{FileKind::Attachment,
                                               FileStamp{attachment.mtime_ms, attachment.size},
                                               {},
                                               false});
            }
        }
        {
            std::unique_lock lock(catalog_lock_);
            added = catalog_.add_folder(path);
            if (listing) {
                for (const auto& folder : listing->folders) {
                    auto more = catalog_.add_folder(folder);
                    added.insert(added.end(), more.begin(), more.end());
                }
            }
            for (const auto& [file_path, file] : files) {
                auto more = catalog_.put_file(file_path, file);
                added.insert(added.end(), more.begin(), more.end());
            }
        }
        // Folders are announced before files, so a page already has the parent when a file
        // arrives.
        for (const auto& folder : added) {
            events.push_back(NoteEvent{"created", {{"path", folder}, {"kind", "folder"}}});
        }
        for (const auto& [file_path, file] : files) {
            to_index.push_back(file_path);
            events.push_back(NoteEvent{"created", file_event(file_path, file)});
        }
        queue_index(to_index);
        return;
    }
    if (now.what != OnDisk::What::File) return;

    const FileKind kind = kind_of_path(path);
    // A file whose kind and stamp match the catalog is skipped on stat alone; it is read and
    // hashed only when they differ.
    if (known && known->kind == kind && known->stamp == now.stamp) return;  // as known
    CatalogFile file{kind, now.stamp, {}, false};
    if (kind == FileKind::Note) {
        auto tagged = tag_on_disk(root, path);
        if (!tagged) return;  // gone again: its deletion is on its way
        file.tag = tagged->first;
        file.stamp = tagged->second;
        if (known && known->kind == kind && !known->tag.empty() && known->tag == file.tag) {
            // Touched, or written with the same bytes: nothing a page needs to hear.
            {
                std::unique_lock lock(catalog_lock_);
                // The catalog takes the new stamp and the path is queued, but no event goes out.
                catalog_.put_file(path, file);
            }
            queue_index(path);
            return;
        }
    }
    std::vector<std::string> added;
    {
        std::unique_lock lock(catalog_lock_);
        added = catalog_.put_file(path, file);
    }
    for (const auto& folder : added) {
        events.push_back(NoteEvent{"created", {{"path", folder}, {"kind", "folder"}}});
    }
    queue_index(path);
    // The event is changed when the path was known as a file and created otherwise, e.g. a file
    // that replaced a folder.
    events.push_back(NoteEvent{known ? "changed" : "created", file_event(path, file)});
}

}  // namespace korvi_server
