// Snapshots: earlier texts of notes, kept in `.korvi/snapshots/` inside the notes folder. The
// snapshots of the note `a/Plan.md` are the files `.korvi/snapshots/a/Plan.md/<id>.md`, so moving
// a note or a folder moves its snapshots with one rename. An id is the time it was taken and the
// tag of its text: "20261213T101500123Z-3f2a1b0c9d8e7f60".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/outcome.hpp"
#include "store/notes_root.hpp"

namespace korvi_server {

struct SnapshotInfo {
    std::string id;
    std::int64_t at = 0;  // ms since the epoch
    std::uint64_t size = 0;
    std::string tag;
};

struct SnapshotText {
    std::string id;
    std::int64_t at = 0;
    std::string tag;
    std::string text;
};

bool is_snapshot_id(std::string_view id);

class Snapshots {
  public:
    explicit Snapshots(const NotesRoot& root) : root_(root) {}

    // Keeps `text` as a snapshot of `note` when the note has none, or its newest is at least
    // `interval_ms` old (or dated after `now_ms`: a clock that was wrong must not stop them for
    // good). Answers whether one was kept.
    Outcome<bool> keep_if_due(std::string_view note, std::string_view text, std::int64_t now_ms,
                              std::int64_t interval_ms);
    // Newest first; none for a note without snapshots.
    Outcome<std::vector<SnapshotInfo>> list(std::string_view note) const;
    Outcome<SnapshotText> read(std::string_view note, std::string_view id) const;
    // The snapshots of a note, or of every note in a folder, follow it to its new path.
    Status move(std::string_view from, std::string_view to);
    // Removes snapshots taken before `now_ms - max_age_ms`, except the newest of each note, and
    // the folders that leaves empty. Answers how many were removed.
    std::size_t prune(std::int64_t now_ms, std::int64_t max_age_ms);

  private:
    std::string home() const;
    std::string mirror(std::string_view path) const;

    const NotesRoot& root_;
};

}  // namespace korvi_server
