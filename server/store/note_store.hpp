// The notes folder as the API sees it: reading, creating, saving (compare-and-swap on version
// tags), deleting to the trash, moving, folders, attachments, the trash and snapshots. Safe to use
// from several threads: every change takes one lock, so two saves of one note based on the same
// tag cannot both win. Reads take no lock; atomic renames mean they never see half a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/outcome.hpp"
#include "store/folder_scan.hpp"
#include "store/notes_root.hpp"
#include "store/snapshots.hpp"
#include "store/trash.hpp"

namespace korvi_server {

struct StoreOptions {
    std::string folder;                   // the notes folder
    std::function<std::int64_t()> clock;  // ms since the epoch; the system clock when empty
    std::int64_t snapshot_interval_ms = 5 * 60 * 1000;
    std::int64_t snapshot_max_age_ms = 30LL * 24 * 60 * 60 * 1000;
};

struct Note {
    std::string path;
    std::string title;
    std::string text;
    std::string tag;
    std::int64_t mtime_ms = 0;
    std::uint64_t size = 0;
};

// What a save answers: the note without its text.
struct Saved {
    std::string path;
    std::string title;
    std::string tag;
    std::int64_t mtime_ms = 0;
    std::uint64_t size = 0;
};

// A note as it is on disk now, sent with a 412 so that the page can merge.
struct CurrentNote {
    std::string text;
    std::string tag;
    std::int64_t mtime_ms = 0;
};

// The answer to a change guarded by a version tag. With a 412 `stale` refusal, `current` holds the
// note as it is now, or nothing when it no longer exists.
template <class T>
struct Guarded {
    Outcome<T> outcome;
    std::optional<CurrentNote> current;
};

struct MovedFile {
    std::string from;
    std::string to;
    std::optional<std::string> tag;  // notes only
};

struct Moved {
    std::string from;
    std::string to;
    std::string kind;              // "note", "attachment" or "folder"
    std::vector<MovedFile> moved;  // every note and attachment that moved, the folder's included
};

struct StoredAttachment {
    std::string path;
    std::string link;  // the relative Markdown link target from the note it was stored near
    std::uint64_t size = 0;
};

struct TrashEntry {
    TrashItem item;
    std::optional<std::string> text;  // a note's text
};

class NoteStore {
  public:
    // Opening does not fail: an unusable folder is a state, and each call answers 503 until it is
    // usable. The first time the folder is usable, leftovers of killed processes are tidied
    // (temporary files, half-made trash records) and old snapshots pruned.
    explicit NoteStore(StoreOptions options);
    NoteStore(const NoteStore&) = delete;
    NoteStore& operator=(const NoteStore&) = delete;

    const std::string& folder() const { return options_.folder; }
    FolderState state() const;
    Outcome<FolderListing> scan() const;

    // 400 bad-path for a path that is not a note, 404, 413 over 8 MiB, 415 not UTF-8.
    Outcome<Note> read(std::string_view path) const;
    // Never replaces (409 exists), unless `unique` picks the first free "Idea 2.md", … Missing
    // folders are created.
    Outcome<Note> create(std::string_view path, std::string_view text, bool unique);
    // Replaces the note if its tag is still `expected_tag` (else 412 stale). Saving the text the
    // file holds writes nothing. The replaced text is kept as a snapshot when one is due.
    Guarded<Saved> save(std::string_view path, std::string_view text,
                        std::string_view expected_tag);
    // Moves a note or an attachment to the trash; with a tag, only if the file still has it (for
    // an attachment the 412 carries no current text).
    Guarded<TrashItem> remove(std::string_view path, std::optional<std::string_view> expected_tag);
    // A note, attachment or folder; never replaces; creates missing folders; snapshots follow.
    Outcome<Moved> move(std::string_view from, std::string_view to);
    Outcome<std::string> make_folder(std::string_view path);
    // Only an empty folder (409 not-empty otherwise).
    Outcome<std::string> remove_folder(std::string_view path);
    // In the folder of the note `near` (the top without one), under `name` or the first free
    // "name 2.png", … 413 over 32 MiB.
    Outcome<StoredAttachment> store_attachment(std::optional<std::string_view> near,
                                               std::string_view name, std::string_view bytes);

    Outcome<std::vector<TrashItem>> trash_list() const;
    Outcome<TrashEntry> trash_read(std::string_view id) const;
    Outcome<Restored> trash_restore(std::string_view id);
    Status trash_purge(std::string_view id);

    Outcome<std::vector<SnapshotInfo>> snapshots(std::string_view path) const;
    Outcome<SnapshotText> snapshot(std::string_view path, std::string_view id) const;
    // Saves a snapshot's text as the note: a save like any other.
    Guarded<Saved> restore_snapshot(std::string_view path, std::string_view id,
                                    std::string_view expected_tag);
    // Removes snapshots older than the limit (never a note's newest). Answers how many.
    Outcome<std::size_t> prune_snapshots();

  private:
    Outcome<NotesRoot> root() const;
    std::int64_t now() const;
    void tidy(const NotesRoot& root) const;
    Guarded<Saved> save_locked(const NotesRoot& root, std::string_view path, std::string_view text,
                               std::string_view expected_tag);

    StoreOptions options_;
    mutable std::mutex write_lock_;
    mutable std::atomic<bool> tidied_{false};
};

}  // namespace korvi_server
