/*
 * Keeps earlier texts of each note as files named by id inside a folder that mirrors the note's
 * path, found by listing folders rather than through any index. read_entries lists one folder into
 * its snapshots, sorted newest first, and its subfolders, and every other function goes through
 * it. keep_if_due writes a new file atomically and never replaces one, and only when the newest
 * snapshot is old enough. move renames a whole mirror folder, merging into a target that exists
 * already. prune walks depth first, deleting old files except the newest in each folder.
 */
#include "store/snapshots.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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

// A note's mirror folder also ends in this extension, which is why read_entries tests for a folder
// before it looks for an id.
constexpr std::string_view kExtension = ".md";

// The id of a snapshot file's name; nothing for other names.
std::optional<std::string_view> id_of_file(std::string_view name) {
    // The "<=" rejects a name that is only the extension, which would leave an empty id.
    if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) return std::nullopt;
    std::string_view id = name.substr(0, name.size() - kExtension.size());
    if (!is_snapshot_id(id)) return std::nullopt;
    return id;
}

struct Entries {
    std::vector<SnapshotInfo> snapshots;
    std::vector<std::string> folders;
};

// The snapshots and subfolders of one folder (nothing when it is missing).
Entries read_entries(const std::string& folder) {
    Entries entries;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return entries;
    int fd = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // Without following links, a symbolic link is neither a folder nor a regular file, so it
        // is skipped. An entry deleted between readdir and fstatat is skipped too.
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            entries.folders.emplace_back(name);
        } else if (auto id = id_of_file(name); id && S_ISREG(st.st_mode)) {
            SnapshotInfo info;
            info.id = std::string(*id);
            // The dereference holds because id_of_file has already passed the id through
            // is_snapshot_id. Characters 0 to 18 are the stamp, 19 is '-', and the tag starts at
            // 20.
            info.at = *parse_utc_stamp(id->substr(0, 19));
            info.size = static_cast<std::uint64_t>(st.st_size);
            info.tag = std::string(id->substr(20));
            entries.snapshots.push_back(std::move(info));
        }
    }
    closedir(dir);
    // The stamp is fixed-width digits, so descending text order is newest first, and ties in the
    // same millisecond fall back to the tag. keep_if_due reads front() and prune spares index 0 on
    // this basis.
    std::sort(entries.snapshots.begin(), entries.snapshots.end(),
              [](const SnapshotInfo& a, const SnapshotInfo& b) { return a.id > b.id; });
    return entries;
}

bool is_folder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves the folder `from` to `to`; where `to` exists already, their contents are merged (a
// snapshot of the same id is the same text, so the moving copy is dropped).
void merge_folders(const std::string& from, const std::string& to) {
    // The result is an errno value. EEXIST or ENOTEMPTY means `to` is there already; any other
    // error gives up and leaves `from` in place, which move detects afterwards.
    int error = rename_unless_taken(from, to);
    if (error == 0 || (error != EEXIST && error != ENOTEMPTY)) return;
    // When `to` is a file or a link rather than a folder, nothing is merged and `from` stays.
    if (!is_folder(to)) return;
    Entries entries = read_entries(from);
    for (const std::string& sub : entries.folders) {
        merge_folders(fmt::format("{}/{}", from, sub), fmt::format("{}/{}", to, sub));
    }
    for (const SnapshotInfo& snapshot : entries.snapshots) {
        std::string name = snapshot.id + std::string(kExtension);
        std::string source = fmt::format("{}/{}", from, name);
        if (rename_unless_taken(source, fmt::format("{}/{}", to, name)) == EEXIST) {
            unlink(source.c_str());
        }
    }
    // A snapshot whose rename failed for another reason stays in `from`, so the rmdir below fails
    // and the folder remains for move to notice.
    sync_folder(to);
    rmdir(from.c_str());
}

// Removes `folder` and the folders above it up to `stop` while they are empty.
void remove_empty_up_to(std::string folder, const std::string& stop) {
    // The length test never lets the loop remove `stop` itself, and rmdir failing on a non-empty
    // folder ends the climb. Example: from home/a/b with stop home, it removes home/a/b, then
    // home/a, then stops at home.
    while (folder.size() > stop.size() && rmdir(folder.c_str()) == 0) {
        folder = parent_folder(folder);
    }
}

}  // namespace

bool is_snapshot_id(std::string_view id) {
    // "20261213T101500123Z-3f2a1b0c9d8e7f60"
    return id.size() == 36 && id[19] == '-' && parse_utc_stamp(id.substr(0, 19)) &&
           is_version_tag(id.substr(20));
}

std::string Snapshots::home() const {
    return root_.real() + "/.korvi/snapshots";
}

std::string Snapshots::mirror(std::string_view path) const {
    return fmt::format("{}/{}", home(), path);
}

Outcome<bool> Snapshots::keep_if_due(std::string_view note, std::string_view text,
                                     std::int64_t now_ms, std::int64_t interval_ms) {
    // A missing mirror folder lists as empty, so a note's first snapshot is always kept.
    std::vector<SnapshotInfo> existing = read_entries(mirror(note)).snapshots;
    if (!existing.empty()) {
        std::int64_t newest = existing.front().at;
        // Example: newest at 1000, now 1500, interval 600: 500 < 600, so none is due. A newest
        // dated after now fails the first test, so a snapshot is kept.
        if (newest <= now_ms && now_ms - newest < interval_ms) return false;
    }
    // Folders are made only once a snapshot is due, so checking a note that is not due creates
    // nothing.
    auto home = root_.own_folder("snapshots");
    if (!home) return home.failure();
    Status folders = make_folders(*home, note, note);
    if (!folders) return folders.failure();
    // The same text in the same millisecond gives the same name, which turns a repeat into the
    // "exists" case below.
    std::string id = fmt::format("{}-{}", utc_stamp_millis(now_ms), version_tag(text));
    Status written = write_file_atomically(fmt::format("{}/{}{}", mirror(note), id, kExtension),
                                           text, Existing::Refuse, note);
    if (!written) {
        // The same text in the same millisecond is kept already.
        if (written.failure().code == "exists") return false;
        return written.failure();
    }
    return true;
}

Outcome<std::vector<SnapshotInfo>> Snapshots::list(std::string_view note) const {
    return read_entries(mirror(note)).snapshots;
}

Outcome<SnapshotText> Snapshots::read(std::string_view note, std::string_view id) const {
    auto missing = [&] {
        return failure(Fault::NotFound, "not-found",
                       fmt::format("{} has no snapshot {}.", note, id));
    };
    // A malformed id answers not-found without touching the disk, so only a fixed-form id is ever
    // joined into a path.
    if (!is_snapshot_id(id)) return missing();
    auto bytes =
        read_file(fmt::format("{}/{}{}", mirror(note), id, kExtension), kMaxNoteBytes, note);
    // Only a missing file becomes the uniform not-found message; any other read failure passes
    // through unchanged.
    if (!bytes) return bytes.failure().code == "not-found" ? missing() : bytes.failure();
    SnapshotText snapshot;
    snapshot.id = std::string(id);
    snapshot.at = *parse_utc_stamp(id.substr(0, 19));
    // The tag is computed from the bytes actually read rather than copied from the id.
    snapshot.tag = version_tag(bytes->bytes);
    snapshot.text = std::move(bytes->bytes);
    return snapshot;
}

Status Snapshots::move(std::string_view from, std::string_view to) {
    std::string source = mirror(from);
    // A note that never had snapshots has nothing to move, and that counts as success.
    if (!is_folder(source)) return done();
    std::string target = mirror(to);
    // Only the target's parent folders are made; the rename inside merge_folders creates the
    // target folder itself.
    Status folders = make_folders(home(), folder_of(to), to);
    if (!folders) return folders;
    merge_folders(source, target);
    // Removes the folders that the move left empty above the source, stopping below home.
    remove_empty_up_to(parent_folder(source), home());
    // merge_folders reports nothing, so a source that still exists is the only sign that some
    // snapshots stayed behind.
    if (is_folder(source)) {
        return failure(Fault::Failed, "io-error",
                       fmt::format("The snapshots of {} could not all follow it to {}.", from, to));
    }
    return done();
}

std::size_t Snapshots::prune(std::int64_t now_ms, std::int64_t max_age_ms) {
    std::size_t removed = 0;
    std::string root = home();
    // Depth first, so that a folder is looked at after everything below it.
    auto walk = [&](auto& self, const std::string& folder) -> void {
        Entries entries = read_entries(folder);
        for (const std::string& sub : entries.folders)
            self(self, fmt::format("{}/{}", folder, sub));
        // Index 0 is the newest in this folder and is kept at any age. Example: now 5000, max age
        // 1000: a snapshot at 4200 (800 old) stays, and one at 3500 (1500 old) is removed.
        for (std::size_t i = 1; i < entries.snapshots.size(); ++i) {
            const SnapshotInfo& old = entries.snapshots[i];
            if (now_ms - old.at <= max_age_ms) continue;
            if (unlink(fmt::format("{}/{}{}", folder, old.id, kExtension).c_str()) == 0) ++removed;
        }
        // Home itself is never removed, and rmdir leaves any folder that still holds something.
        if (folder != root) rmdir(folder.c_str());  // only when empty
    };
    walk(walk, root);
    return removed;
}

}  // namespace korvi_server
