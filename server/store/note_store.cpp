/*
 * NoteStore is where the API's calls arrive. Each call checks its paths with check_path and opens
 * the notes root through root(); calls that write then take write_lock_ before looking at the
 * disk, so within this process the look and the write of one call are never interleaved with
 * another's. The first successful root() also tidies leftover temporary files, orphaned trash and
 * old snapshots, once. save and tag-guarded remove compare a version tag of the bytes on disk with
 * the caller's expected tag and, on a mismatch, answer stale, with the current text where it can
 * be offered. New names that are taken are retried with numbered suffixes.
 */
#include "store/note_store.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/io_failure.hpp"
#include "store/atomic_file.hpp"
#include "store/file_ops.hpp"
#include "store/note_path.hpp"
#include "store/note_text.hpp"
#include "store/time_stamp.hpp"
#include "store/version_tag.hpp"

namespace korvi_server {

namespace {

// Names tried for a free one ("Idea 2.md" … ) before giving up.
constexpr int kMaxNumberedNames = 10000;

Failure not_a_note(std::string_view path) {
    return failure(Fault::BadRequest, "bad-path",
                   fmt::format("{} is not a note (a note's name ends in .md).", path));
}

// `gone` picks the wording for a note that disappeared rather than one that changed.
Failure stale(std::string_view path, bool gone) {
    return failure(
        Fault::Stale, "stale",
        gone ? fmt::format("{} no longer exists; create it again to keep your text.", path)
             : fmt::format("{} changed since you opened it.", path));
}

Failure taken(std::string_view path) {
    return io_failure(EEXIST, "create", path);
}

// The n-th candidate of a unique name: the name itself, then "Idea 2.md", "Idea 3.md", …
std::string numbered(std::string_view path, int n) {
    if (n == 1) return std::string(path);
    return join_path(folder_of(path), with_suffix(name_of(path), fmt::format(" {}", n)));
}

// Whether a folder holds only hidden entries (it looks empty in the list, but is not).
bool holds_only_hidden(const std::string& folder) {
    // A folder that cannot be opened answers false, so the plain not-empty message is given.
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    bool only_hidden = true;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            only_hidden = false;
            break;
        }
    }
    closedir(dir);
    return only_hidden;
}

template <class T>
Guarded<T> refuse(Failure f) {
    return Guarded<T>{Outcome<T>(std::move(f)), std::nullopt};
}

}  // namespace

// Opening the root here runs the tidying early; its failure is ignored, and later calls open the
// root again and answer it themselves.
NoteStore::NoteStore(StoreOptions options) : options_(std::move(options)) {
    (void)root();
}

std::int64_t NoteStore::now() const {
    // options_.clock, when set, replaces the wall clock for every time the store records or
    // compares.
    return options_.clock ? options_.clock() : now_ms();
}

Outcome<NotesRoot> NoteStore::root() const {
    auto root = NotesRoot::open(options_.folder);
    // The flag is read first, so once tidied, calls skip tidy and its lock.
    if (root && !tidied_.load()) tidy(*root);
    return root;
}

void NoteStore::tidy(const NotesRoot& root) const {
    // exchange lets exactly one caller tidy, even when two threads reach it together.
    if (tidied_.exchange(true)) return;
    // Callers take the write lock only after root(), so it is free here; holding it keeps this
    // process's own writes (a snapshot folder just made, say) out of the way.
    std::lock_guard lock(write_lock_);
    // None of these disturbs a write under way in this or another process: temporary files of
    // running processes stay, records younger than a minute stay, a note's newest snapshot stays.
    remove_leftover_temporaries(root.real());
    Trash(root).remove_orphans(now());
    Snapshots(root).prune(now(), options_.snapshot_max_age_ms);
}

FolderState NoteStore::state() const {
    return folder_state(options_.folder);
}

Outcome<FolderListing> NoteStore::scan() const {
    auto root = this->root();
    if (!root) return root.failure();
    return scan_folder(root->real());
}

Outcome<Note> NoteStore::read(std::string_view path) const {
    auto checked = check_path(path);
    if (!checked) return checked.failure();
    if (!is_note_path(path)) return not_a_note(path);
    auto root = this->root();
    if (!root) return root.failure();
    auto at = root->locate(path);
    if (!at) return at.failure();
    // A dangling link is reported as missing, the same as no entry at all.
    if (!at->exists || at->dangling) return io_failure(ENOENT, "read", path);
    // At most kMaxNoteBytes are read; check_note_text then refuses bytes that are not note text.
    auto bytes = read_file(at->real, kMaxNoteBytes, path);
    if (!bytes) return bytes.failure();
    Status text = check_note_text(bytes->bytes, path);
    if (!text) return text.failure();
    Note note;
    note.path = std::string(path);
    note.title = title_of(path);
    note.tag = version_tag(bytes->bytes);
    note.mtime_ms = bytes->mtime_ms;
    note.size = bytes->size;
    note.text = std::move(bytes->bytes);
    return note;
}

Outcome<Note> NoteStore::create(std::string_view path, std::string_view text, bool unique) {
    auto checked = check_path(path);
    if (!checked) return checked.failure();
    if (!is_note_path(path)) return not_a_note(path);
    Status valid = check_note_text(text, path);
    if (!valid) return valid.failure();
    auto root = this->root();
    if (!root) return root.failure();

    std::lock_guard lock(write_lock_);
    // With unique false, a taken first name returns at once; with unique true, names 2 to
    // kMaxNumberedNames are tried in turn.
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        std::string candidate = numbered(path, n);
        // Leaving the loop ends in the "exists" failure below.
        if (!check_path(candidate)) break;  // the numbered name would be too long
        auto at = root->locate(candidate);
        if (!at) return at.failure();
        if (at->exists) {
            if (!unique) return taken(path);
            continue;
        }
        Status parents = root->make_parents(*at);
        if (!parents) return parents.failure();
        // Refuse makes the write itself fail if the name was taken after locate looked.
        Status written = write_file_atomically(at->entry, text, Existing::Refuse, candidate);
        if (!written) {
            // Taken in the moment between looking and creating (by another program).
            if (unique && written.failure().code == "exists") continue;
            return written.failure();
        }
        Note note;
        note.path = candidate;
        note.title = title_of(candidate);
        note.text = std::string(text);
        note.tag = version_tag(text);
        note.size = text.size();
        struct stat st;
        // The time is read after writing; if stat fails it stays 0.
        if (stat(at->entry.c_str(), &st) == 0) note.mtime_ms = mtime_ms(st);
        return note;
    }
    return failure(Fault::Conflict, "exists",
                   fmt::format("{} is taken, and so is every numbered name beside it.", path));
}

Guarded<Saved> NoteStore::save(std::string_view path, std::string_view text,
                               std::string_view expected_tag) {
    auto checked = check_path(path);
    if (!checked) return refuse<Saved>(checked.failure());
    if (!is_note_path(path)) return refuse<Saved>(not_a_note(path));
    Status valid = check_note_text(text, path);
    if (!valid) return refuse<Saved>(valid.failure());
    auto root = this->root();
    if (!root) return refuse<Saved>(root.failure());
    // Checks that need no disk run before the lock; the look, the comparison and the write all run
    // under it.
    std::lock_guard lock(write_lock_);
    return save_locked(*root, path, text, expected_tag);
}

Guarded<Saved> NoteStore::save_locked(const NotesRoot& root, std::string_view path,
                                      std::string_view text, std::string_view expected_tag) {
    // The order is: locate, read the current bytes, compare tags, skip an unchanged text, keep a
    // snapshot, write.
    auto at = root.locate(path);
    if (!at) return refuse<Saved>(at.failure());
    if (!at->exists || at->dangling) return refuse<Saved>(stale(path, true));
    if (at->is_folder) return refuse<Saved>(io_failure(EISDIR, "save", path));
    auto current = read_file(at->real, kMaxNoteBytes, path);
    if (!current) {
        // A note that vanished between locate and the read is stale and gone, not a read error.
        if (current.failure().code == "not-found") return refuse<Saved>(stale(path, true));
        return refuse<Saved>(current.failure());
    }
    // A file that is not text now cannot be offered for merging; nothing is written.
    Status current_text = check_note_text(current->bytes, path);
    if (!current_text) return refuse<Saved>(current_text.failure());
    std::string current_tag = version_tag(current->bytes);
    // A mismatch carries the text now on disk with its tag and time, so the client can merge.
    if (current_tag != expected_tag) {
        return Guarded<Saved>{
            stale(path, false),
            CurrentNote{std::move(current->bytes), std::move(current_tag), current->mtime_ms}};
    }

    Saved saved;
    saved.path = std::string(path);
    saved.title = title_of(path);
    // Identical bytes are neither written nor snapshotted, and the answer keeps the file's own
    // time.
    if (current->bytes == text) {
        saved.tag = std::move(current_tag);
        saved.mtime_ms = current->mtime_ms;
        saved.size = current->size;
        return Guarded<Saved>{std::move(saved), std::nullopt};
    }
    // Nothing is overwritten without its snapshot when one is due: a snapshot that cannot be
    // written (a full disk) stops the save.
    auto kept =
        Snapshots(root).keep_if_due(path, current->bytes, now(), options_.snapshot_interval_ms);
    if (!kept) return refuse<Saved>(kept.failure());
    // Written at `real`, where the current bytes were read, replacing the existing file and
    // keeping its permissions.
    Status written = write_file_atomically(at->real, text, Existing::Replace, path);
    if (!written) return refuse<Saved>(written.failure());
    saved.tag = version_tag(text);
    saved.size = text.size();
    struct stat st;
    if (stat(at->real.c_str(), &st) == 0) saved.mtime_ms = mtime_ms(st);
    return Guarded<Saved>{std::move(saved), std::nullopt};
}

Guarded<TrashItem> NoteStore::remove(std::string_view path,
                                     std::optional<std::string_view> expected_tag) {
    auto checked = check_path(path);
    if (!checked) return refuse<TrashItem>(checked.failure());
    auto root = this->root();
    if (!root) return refuse<TrashItem>(root.failure());
    std::lock_guard lock(write_lock_);
    auto at = root->locate(path);
    if (!at) return refuse<TrashItem>(at.failure());
    if (!at->exists) return refuse<TrashItem>(io_failure(ENOENT, "delete", path));
    // A link to a folder is removed like a file, as the link itself; a real folder is refused.
    if (at->is_folder && !at->is_link) {
        return refuse<TrashItem>(failure(
            Fault::Conflict, "is-folder",
            fmt::format("{} is a folder; folders are removed on their own, once empty.", path)));
    }
    // Without an expected tag the entry goes to the trash unread.
    if (expected_tag) {
        bool note = is_note_path(path);
        if (at->dangling) return refuse<TrashItem>(stale(path, true));
        // The read limit follows the kind: kMaxNoteBytes for a note, kMaxAttachmentBytes
        // otherwise.
        auto current = read_file(at->real, note ? kMaxNoteBytes : kMaxAttachmentBytes, path);
        if (!current) {
            if (current.failure().code == "not-found") return refuse<TrashItem>(stale(path, true));
            return refuse<TrashItem>(current.failure());
        }
        std::string current_tag = version_tag(current->bytes);
        if (current_tag != *expected_tag) {
            std::optional<CurrentNote> now_there;
            // Only a note still holding text is offered back; an attachment or binary content
            // gives stale alone.
            if (note && is_text(current->bytes)) {
                now_there = CurrentNote{std::move(current->bytes), current_tag, current->mtime_ms};
            }
            return Guarded<TrashItem>{stale(path, false), std::move(now_there)};
        }
    }
    return Guarded<TrashItem>{Trash(*root).put(*at, now()), std::nullopt};
}

Outcome<Moved> NoteStore::move(std::string_view from, std::string_view to) {
    auto from_checked = check_path(from);
    if (!from_checked) return from_checked.failure();
    auto to_checked = check_path(to);
    if (!to_checked) return to_checked.failure();
    // Moving a path onto itself is answered as a taken name.
    if (from == to) return io_failure(EEXIST, "move", to);
    // "a" to "a/b" is refused; "a" to "ab" is allowed, since is_within needs a '/'.
    if (is_within(to, from)) {
        return failure(Fault::BadRequest, "bad-path",
                       fmt::format("{} cannot move into itself ({}).", from, to));
    }
    auto root = this->root();
    if (!root) return root.failure();

    std::lock_guard lock(write_lock_);
    auto source = root->locate(from);
    if (!source) return source.failure();
    if (!source->exists) return io_failure(ENOENT, "move", from);
    auto target = root->locate(to);
    if (!target) return target.failure();
    if (target->exists) return io_failure(EEXIST, "move", from);

    Moved moved;
    moved.from = std::string(from);
    moved.to = std::string(to);
    moved.kind = source->is_folder ? "folder" : is_note_path(from) ? "note" : "attachment";
    Status parents = root->make_parents(*target);
    if (!parents) return parents.failure();
    // Moves the entry itself, so a link is moved as a link, not its target.
    Status renamed = move_no_replace(source->entry, target->entry, from);
    if (!renamed) return renamed.failure();
    // The move stands even if its snapshots could not follow: they stay under the old path,
    // where a note of that name would find them.
    if (moved.kind != "attachment") (void)Snapshots(*root).move(from, to);

    // Tags the note now at its new path; any failure gives no tag instead of failing the finished
    // move.
    auto tag_of = [&](const std::string& path) -> std::optional<std::string> {
        auto at = root->locate(path);
        if (!at || at->dangling) return std::nullopt;
        auto bytes = read_file(at->real, kMaxNoteBytes, path);
        if (!bytes) return std::nullopt;
        return version_tag(bytes->bytes);
    };
    if (moved.kind == "note") {
        moved.moved.push_back(MovedFile{moved.from, moved.to, tag_of(moved.to)});
    } else if (moved.kind == "attachment") {
        moved.moved.push_back(MovedFile{moved.from, moved.to, std::nullopt});
    } else if (!source->is_link) {
        auto listing = scan_folder(root->real(), moved.to);
        if (listing) {
            for (const ListedFile& note : listing->notes) {
                moved.moved.push_back(
                    MovedFile{moved_path(note.path, to, from), note.path, tag_of(note.path)});
            }
            for (const ListedFile& file : listing->attachments) {
                moved.moved.push_back(
                    MovedFile{moved_path(file.path, to, from), file.path, std::nullopt});
            }
        }
    }
    return moved;
}

Outcome<std::string> NoteStore::make_folder(std::string_view path) {
    auto checked = check_path(path);
    if (!checked) return checked.failure();
    auto root = this->root();
    if (!root) return root.failure();
    std::lock_guard lock(write_lock_);
    auto at = root->locate(path);
    if (!at) return at.failure();
    if (at->exists) return io_failure(EEXIST, "create the folder", path);
    Status parents = root->make_parents(*at);
    if (!parents) return parents.failure();
    // The new folder gets 0777 less the umask; its parent is flushed so the entry persists.
    if (mkdir(at->entry.c_str(), 0777) != 0) return io_failure(errno, "create the folder", path);
    sync_folder(parent_folder(at->entry));
    return std::string(path);
}

Outcome<std::string> NoteStore::remove_folder(std::string_view path) {
    auto checked = check_path(path);
    if (!checked) return checked.failure();
    auto root = this->root();
    if (!root) return root.failure();
    std::lock_guard lock(write_lock_);
    auto at = root->locate(path);
    if (!at) return at.failure();
    if (!at->exists) return io_failure(ENOENT, "remove the folder", path);
    if (!at->is_folder || at->is_link) {
        return failure(Fault::Conflict, "is-file",
                       fmt::format("{} is not a folder; delete it as a file.", path));
    }
    if (rmdir(at->entry.c_str()) != 0) {
        int error = errno;
        // Both errors are accepted for a folder that is not empty, and both give the same
        // not-empty answer.
        if (error == ENOTEMPTY || error == EEXIST) {
            return failure(
                Fault::Conflict, "not-empty",
                holds_only_hidden(at->entry)
                    ? fmt::format("{} holds hidden files (such as .git); they are not removed "
                                  "with it.",
                                  path)
                    : fmt::format("{} is not empty: move or delete what is in it first.", path));
        }
        return io_failure(error, "remove the folder", path);
    }
    sync_folder(parent_folder(at->entry));
    return std::string(path);
}

Outcome<StoredAttachment> NoteStore::store_attachment(std::optional<std::string_view> near,
                                                      std::string_view name,
                                                      std::string_view bytes) {
    // The size is checked before the name, so an oversized upload is refused whatever it is
    // called.
    if (bytes.size() > kMaxAttachmentBytes) {
        return failure(Fault::TooLarge, "too-large",
                       fmt::format("{} is larger than an attachment may be ({} MiB).", name,
                                   kMaxAttachmentBytes / (1024 * 1024)));
    }
    auto checked_name = check_name(name);
    if (!checked_name) return checked_name.failure();
    std::string_view folder;
    if (near) {
        auto checked_near = check_path(*near);
        if (!checked_near) return checked_near.failure();
        // The attachment goes beside the note: near "a/Idea.md" and "pic.png" give "a/pic.png",
        // then "a/pic 2.png".
        folder = folder_of(*near);
    }
    auto root = this->root();
    if (!root) return root.failure();

    std::lock_guard lock(write_lock_);
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        std::string file_name =
            n == 1 ? std::string(name) : with_suffix(name, fmt::format(" {}", n));
        std::string path = join_path(folder, file_name);
        if (!check_path(path)) break;
        auto at = root->locate(path);
        if (!at) return at.failure();
        // A taken name is always skipped; attachments never replace an existing file.
        if (at->exists) continue;
        Status parents = root->make_parents(*at);
        if (!parents) return parents.failure();
        Status written = write_file_atomically(at->entry, bytes, Existing::Refuse, path);
        if (!written) {
            if (written.failure().code == "exists") continue;
            return written.failure();
        }
        // The attachment sits beside the note, so the link is its name.
        return StoredAttachment{path, link_target(file_name), bytes.size()};
    }
    return failure(Fault::Conflict, "exists",
                   fmt::format("{} is taken, and so is every numbered name beside it.",
                               join_path(folder, name)));
}

Outcome<std::vector<TrashItem>> NoteStore::trash_list() const {
    auto root = this->root();
    if (!root) return root.failure();
    return Trash(*root).list();
}

Outcome<TrashEntry> NoteStore::trash_read(std::string_view id) const {
    auto root = this->root();
    if (!root) return root.failure();
    Trash trash(*root);
    auto item = trash.find(id);
    if (!item) return item.failure();
    TrashEntry entry{std::move(*item), std::nullopt};
    // Only a note carries its text; other kinds answer the record alone.
    if (entry.item.kind == "note") {
        auto file = trash.file_of(id);
        if (!file) return file.failure();
        auto bytes = read_file(*file, kMaxNoteBytes, entry.item.path);
        if (!bytes) return bytes.failure();
        Status text = check_note_text(bytes->bytes, entry.item.path);
        if (!text) return text.failure();
        entry.text = std::move(bytes->bytes);
    }
    return entry;
}

Outcome<Restored> NoteStore::trash_restore(std::string_view id) {
    auto root = this->root();
    if (!root) return root.failure();
    std::lock_guard lock(write_lock_);
    return Trash(*root).restore(id);
}

Status NoteStore::trash_purge(std::string_view id) {
    auto root = this->root();
    if (!root) return root.failure();
    std::lock_guard lock(write_lock_);
    return Trash(*root).purge(id);
}

Outcome<std::vector<SnapshotInfo>> NoteStore::snapshots(std::string_view path) const {
    auto checked = check_path(path);
    if (!checked) return checked.failure();
    if (!is_note_path(path)) return not_a_note(path);
    auto root = this->root();
    if (!root) return root.failure();
    return Snapshots(*root).list(path);
}

Outcome<SnapshotText> NoteStore::snapshot(std::string_view path, std::string_view id) const {
    auto checked = check_path(path);
    if (!checked) return checked.failure();
    if (!is_note_path(path)) return not_a_note(path);
    auto root = this->root();
    if (!root) return root.failure();
    return Snapshots(*root).read(path, id);
}

Guarded<Saved> NoteStore::restore_snapshot(std::string_view path, std::string_view id,
                                           std::string_view expected_tag) {
    // Read before taking the lock; save then checks the tag and snapshots the current text as any
    // save would.
    auto old = snapshot(path, id);
    if (!old) return refuse<Saved>(old.failure());
    return save(path, old->text, expected_tag);
}

Outcome<std::size_t> NoteStore::prune_snapshots() {
    auto root = this->root();
    if (!root) return root.failure();
    std::lock_guard lock(write_lock_);
    return Snapshots(*root).prune(now(), options_.snapshot_max_age_ms);
}

}  // namespace korvi_server
