/*
 * Moves notes and attachments into per-item folders under .korvi/trash, each holding the file and
 * a JSON record, and moves them back. put makes a fresh folder named by a new id, writes the
 * record, then moves the file in. find checks the id's form, reads and parses the record, and
 * requires the record's id to match and its file to be present. list, file_of, restore and purge
 * all go through find. remove_orphans clears folders whose record has outlived its missing file.
 */
#include "store/trash.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/io_failure.hpp"
#include "store/atomic_file.hpp"
#include "store/file_ops.hpp"
#include "store/note_path.hpp"
#include "store/time_stamp.hpp"

namespace korvi_server {

namespace {

constexpr const char* kRecord = "item.json";
// A larger record fails to read and is treated like a missing item.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
// A record whose file is absent is spared for this long after its deletedAt.
constexpr std::int64_t kOrphanGraceMs = 60 * 1000;

Failure no_item(std::string_view id) {
    return failure(Fault::NotFound, "not-found", fmt::format("There is no trash item {}.", id));
}

std::optional<TrashItem> parse_record(const std::string& bytes) {
    // With exceptions off, malformed text yields a discarded value, which fails is_object rather
    // than throwing.
    auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    TrashItem item;
    try {
        // at() throws on a missing key and get() on a wrong type; either one means the record is
        // not used.
        item.id = json.at("id").get<std::string>();
        item.path = json.at("path").get<std::string>();
        item.kind = json.at("kind").get<std::string>();
        item.deleted_at = json.at("deletedAt").get<std::int64_t>();
        item.size = json.at("size").get<std::uint64_t>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // The stored path names the file inside the item folder and where restore puts it back, so it
    // must pass the same path check as any other path.
    if (!is_trash_id(item.id) || !check_path(item.path)) return std::nullopt;
    return item;
}

std::string record_text(const TrashItem& item) {
    nlohmann::json json = {{"id", item.id},
                           {"path", item.path},
                           {"kind", item.kind},
                           {"deletedAt", item.deleted_at},
                           {"size", item.size}};
    return json.dump(2) + "\n";
}

bool exists_no_follow(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool is_trash_id(std::string_view id) {
    // "20261213T101500Z-3f2a1b"
    if (id.size() != 23 || id[16] != '-') return false;
    if (!parse_utc_stamp(id.substr(0, 16))) return false;
    for (char c : id.substr(17)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

Outcome<std::string> Trash::folder() const {
    return root_.own_folder("trash");
}

std::string Trash::item_folder(std::string_view id) const {
    return fmt::format("{}/.korvi/trash/{}", root_.real(), id);
}

Outcome<TrashItem> Trash::put(const Location& location, std::int64_t now_ms) {
    // Only files go into the trash; a real folder is refused with EISDIR, while a link to a folder
    // is moved as a link.
    if (!location.exists) return io_failure(ENOENT, "move to the trash", location.path);
    if (location.is_folder && !location.is_link) {
        return io_failure(EISDIR, "move to the trash", location.path);
    }
    auto trash = folder();
    if (!trash) return trash.failure();

    TrashItem item;
    item.path = location.path;
    item.kind = is_note_path(location.path) ? "note" : "attachment";
    item.deleted_at = now_ms;
    struct stat st;
    // stat follows links, so a link's size is its target's. If stat fails, the size stays 0.
    if (stat(location.real.c_str(), &st) == 0) item.size = static_cast<std::uint64_t>(st.st_size);

    std::string folder;
    // mkdir is atomic, so a taken folder only means a clash, retried with fresh random digits. Any
    // other error returns at once, and EEXIST on attempt 16, the seventeenth try, gives up.
    for (int attempt = 0;; ++attempt) {
        item.id = fmt::format("{}-{}", utc_stamp_seconds(now_ms), random_hex(6));
        folder = fmt::format("{}/{}", *trash, item.id);
        if (mkdir(folder.c_str(), 0777) == 0) break;
        if (errno != EEXIST || attempt == 16)
            return io_failure(errno, "move to the trash", item.path);
    }
    // Used only on failure; it removes a record that was written, then the folder if it is empty.
    auto undo = [&] {
        unlink(fmt::format("{}/{}", folder, kRecord).c_str());
        rmdir(folder.c_str());
    };
    // The record first: a kill between the two steps leaves a record without a file (left out and
    // tidied later), never a file nobody can find.
    Status recorded = write_file_atomically(fmt::format("{}/{}", folder, kRecord),
                                            record_text(item), Existing::Refuse, item.path);
    if (!recorded) {
        undo();
        return recorded.failure();
    }
    std::string target = fmt::format("{}/{}", folder, name_of(item.path));
    Status moved = move_no_replace(location.entry, target, item.path);
    if (!moved) {
        undo();
        return moved.failure();
    }
    return item;
}

Outcome<std::vector<TrashItem>> Trash::list() const {
    std::vector<TrashItem> items;
    std::string trash = root_.real() + "/.korvi/trash";
    DIR* dir = opendir(trash.c_str());
    if (!dir) {
        if (errno == ENOENT) return items;
        return io_failure(errno, "list", "the trash");
    }
    while (dirent* entry = readdir(dir)) {
        // This skips "." and ".." and any name not in id form.
        if (!is_trash_id(entry->d_name)) continue;
        // An item that find rejects (unreadable record, missing file) is left out rather than
        // failing the whole list.
        auto item = find(entry->d_name);
        if (item) items.push_back(std::move(*item));
    }
    closedir(dir);
    std::sort(items.begin(), items.end(), [](const TrashItem& a, const TrashItem& b) {
        // Items deleted in the same millisecond are ordered by id, so the order is fully
        // determined.
        return a.deleted_at != b.deleted_at ? a.deleted_at > b.deleted_at : a.id > b.id;
    });
    return items;
}

Outcome<TrashItem> Trash::find(std::string_view id) const {
    // Every failure below gives the same not-found answer, whatever its cause.
    if (!is_trash_id(id)) return no_item(id);
    std::string folder = item_folder(id);
    auto bytes = read_file(fmt::format("{}/{}", folder, kRecord), kMaxRecordBytes, id);
    if (!bytes) return no_item(id);
    auto item = parse_record(bytes->bytes);
    // The record must name its own folder, so a record copied into another item's folder is
    // rejected.
    if (!item || item->id != id) return no_item(id);
    // lstat, so an item that is a link still counts when the link's target is gone.
    if (!exists_no_follow(fmt::format("{}/{}", folder, name_of(item->path)))) return no_item(id);
    return std::move(*item);
}

Outcome<std::string> Trash::file_of(std::string_view id) const {
    auto item = find(id);
    if (!item) return item.failure();
    return fmt::format("{}/{}", item_folder(id), name_of(item->path));
}

Outcome<Restored> Trash::restore(std::string_view id) {
    auto item = find(id);
    if (!item) return item.failure();
    std::string file = fmt::format("{}/{}", item_folder(id), name_of(item->path));
    std::string_view folder = folder_of(item->path);
    std::string_view name = name_of(item->path);

    Restored restored;
    // Candidates: n = 1 is the old path, n = 2 "Plan (restored).md", n = 3 "Plan (restored 2).md",
    // and so on.
    for (int n = 1;; ++n) {
        std::string candidate =
            n == 1   ? item->path
            : n == 2 ? join_path(folder, with_suffix(name, " (restored)"))
                     : join_path(folder, with_suffix(name, fmt::format(" (restored {})", n - 1)));
        // A candidate that fails check_path ends the search with a conflict instead of trying
        // further names.
        if (!check_path(candidate))
            return failure(
                Fault::Conflict, "exists",
                fmt::format("{} is taken, and there is no room for another name beside it.",
                            item->path));
        auto location = root_.locate(candidate);
        if (!location) return location.failure();
        if (location->exists) continue;
        Status parents = root_.make_parents(*location);
        if (!parents) return parents.failure();
        Status moved = move_no_replace(file, location->entry, candidate);
        if (moved) {
            restored.path = candidate;
            restored.renamed = n > 1;
            break;
        }
        // "exists" means the name was taken between locate and the move, so the loop tries the
        // next name, at most up to n = 1001.
        if (moved.failure().code != "exists" || n > 1000) return moved.failure();
    }
    std::string item_dir = item_folder(id);
    // Once the file is out, removing the record and folder is best effort; a record left without
    // its file is what find skips and remove_orphans clears.
    unlink(fmt::format("{}/{}", item_dir, kRecord).c_str());
    rmdir(item_dir.c_str());
    sync_folder(parent_folder(item_dir));
    return restored;
}

Status Trash::purge(std::string_view id) {
    auto item = find(id);
    if (!item) return item.failure();
    std::string folder = item_folder(id);
    Status removed = remove_file(fmt::format("{}/{}", folder, name_of(item->path)), item->path);
    // If the file cannot be removed, the record stays, so the item is still listed.
    if (!removed) return removed;
    unlink(fmt::format("{}/{}", folder, kRecord).c_str());
    rmdir(folder.c_str());
    sync_folder(parent_folder(folder));
    return done();
}

void Trash::remove_orphans(std::int64_t now_ms) {
    std::string trash = root_.real() + "/.korvi/trash";
    DIR* dir = opendir(trash.c_str());
    if (!dir) return;
    std::vector<std::string> ids;
    // Ids are collected before any folder is touched, so removals do not disturb the listing.
    while (dirent* entry = readdir(dir)) {
        if (is_trash_id(entry->d_name)) ids.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& id : ids) {
        std::string folder = item_folder(id);
        std::string record = fmt::format("{}/{}", folder, kRecord);
        auto bytes = read_file(record, kMaxRecordBytes, id);
        // Without a readable record, only the rmdir below runs, and it removes nothing but an
        // empty folder.
        if (bytes) {
            auto item = parse_record(bytes->bytes);
            // A record that cannot be read is left alone: whatever is beside it is not ours to
            // drop.
            if (!item || exists_no_follow(fmt::format("{}/{}", folder, name_of(item->path))))
                continue;
            // Example: deletedAt 1000 and now 50000 give 49000 < 60000, so the record is kept for
            // now.
            if (now_ms - item->deleted_at < kOrphanGraceMs) continue;
            unlink(record.c_str());
        }
        rmdir(folder.c_str());  // only if nothing else is in it
    }
}

}  // namespace korvi_server
