// The trash: deleted notes and attachments, kept in `.korvi/trash/` inside the notes folder so
// that they travel with it. Each item is a folder `<id>/` holding the file under its own name
// and `item.json` (written first, so a file is never in the trash without its record).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/outcome.hpp"
#include "store/notes_root.hpp"

namespace korvi_server {

struct TrashItem {
    std::string id;               // "20261213T101500Z-3f2a1b": when, and six random digits
    std::string path;             // where it was
    std::string kind;             // "note" or "attachment"
    std::int64_t deleted_at = 0;  // ms since the epoch
    std::uint64_t size = 0;
};

struct Restored {
    std::string path;      // where the file is now
    bool renamed = false;  // its old path was taken, so it went beside it
};

// Whether text has the form of a trash id (anything else is never looked up on disk).
bool is_trash_id(std::string_view id);

class Trash {
  public:
    explicit Trash(const NotesRoot& root) : root_(root) {}

    // Moves the file at `location` into the trash (a rename; a copy only across file systems).
    Outcome<TrashItem> put(const Location& location, std::int64_t now_ms);
    // Newest first; items whose file is missing are left out.
    Outcome<std::vector<TrashItem>> list() const;
    Outcome<TrashItem> find(std::string_view id) const;
    // The absolute path of an item's file.
    Outcome<std::string> file_of(std::string_view id) const;
    // Back to its old path, or beside it ("Plan (restored).md", "Plan (restored 2).md", …).
    Outcome<Restored> restore(std::string_view id);
    // Deletes an item for good.
    Status purge(std::string_view id);
    // Removes records whose file never arrived (a process killed while deleting), unless they
    // are recent enough to belong to a delete still under way in another process.
    void remove_orphans(std::int64_t now_ms);

  private:
    Outcome<std::string> folder() const;
    std::string item_folder(std::string_view id) const;

    const NotesRoot& root_;
};

}  // namespace korvi_server
