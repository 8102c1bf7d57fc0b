/*
 * Builds a TreeScan by walking folders through directory descriptors with openat and fstatat, so
 * no symbolic link is followed, and diffs two scans. compare_scans merges both sorted maps in one
 * pass, then pairs vanished and appeared files by inode, size and mtime to report renames; the
 * rest is touched.
 */
#include "watch/tree_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

namespace korvi_server {

namespace {

ScanEntry entry_of(const struct stat& info) {
    ScanEntry entry;
    entry.folder = S_ISDIR(info.st_mode);
    entry.inode = info.st_ino;
    entry.size = entry.folder ? 0 : static_cast<std::uintmax_t>(info.st_size);
    // Seconds and nanoseconds become one integer, e.g. 12 s and 5 ns give 12000000005, so two
    // writes within one second still differ.
    entry.mtime_ns =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return entry;
}

// Takes ownership of `folder_fd`.
void scan_folder(int folder_fd, const std::string& prefix, TreeScan& scan) {
    // When fdopendir fails the descriptor stays open, so it is closed here; otherwise closedir
    // below closes it.
    DIR* folder = ::fdopendir(folder_fd);
    if (folder == nullptr) {
        ::close(folder_fd);
        return;
    }
    while (const dirent* item = ::readdir(folder)) {
        std::string_view name = item->d_name;
        if (is_hidden_name(name)) continue;  // also "." and ".."
        struct stat info {};
        // An entry that vanished between readdir and fstatat is skipped; a link is recorded as
        // itself.
        if (::fstatat(folder_fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string path = prefix.empty() ? std::string(name) : prefix + "/" + std::string(name);
        scan[path] = entry_of(info);
        if (!S_ISDIR(info.st_mode)) continue;
        // A folder that cannot be opened stays as an entry with nothing below it; the nested call
        // takes ownership of `child`.
        int child =
            ::openat(folder_fd, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) scan_folder(child, path, scan);
    }
    ::closedir(folder);
}

using FileKey = std::tuple<ino_t, std::uintmax_t, std::int64_t>;

FileKey key_of(const ScanEntry& entry) {
    return {entry.inode, entry.size, entry.mtime_ns};
}

// The files of `paths` whose key no other file of `paths` shares.
std::map<FileKey, std::string> unique_files(const std::vector<std::string>& paths,
                                            const TreeScan& scan) {
    std::map<FileKey, std::string> unique;
    std::set<FileKey> shared;
    for (const auto& path : paths) {
        const ScanEntry& entry = scan.at(path);
        if (entry.folder) continue;
        // A repeated key marks it shared and all shared keys are dropped, so files with equal
        // keys, such as hard links, never pair into a rename.
        if (!unique.emplace(key_of(entry), path).second) shared.insert(key_of(entry));
    }
    for (const auto& key : shared) unique.erase(key);
    return unique;
}

}  // namespace

bool scan_tree(const std::filesystem::path& root, TreeScan& scan) {
    // Cleared first, so a root that cannot be opened leaves an empty scan.
    scan.clear();
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    scan_folder(fd, "", scan);
    return true;
}

ScanChanges compare_scans(const TreeScan& before, const TreeScan& after) {
    ScanChanges changes;
    std::vector<std::string> gone;
    std::vector<std::string> appeared;
    auto old_it = before.begin();
    auto new_it = after.begin();
    // A path only in `before` is gone, only in `after` appeared, in both it is compared.
    while (old_it != before.end() || new_it != after.end()) {
        if (new_it == after.end() || (old_it != before.end() && old_it->first < new_it->first)) {
            gone.push_back((old_it++)->first);
        } else if (old_it == before.end() || new_it->first < old_it->first) {
            appeared.push_back((new_it++)->first);
        } else {
            const ScanEntry& was = old_it->second;
            const ScanEntry& is = new_it->second;
            // A folder that stays a folder is never touched, whatever its time; a switch between
            // file and folder always is.
            if (was.folder != is.folder || (!is.folder && was != is)) {
                changes.touched.insert(new_it->first);
            }
            ++old_it;
            ++new_it;
        }
    }

    // E.g. "a.md" gone and "b.md" appeared with equal inode, size and mtime become Rename{"a.md",
    // "b.md"} and neither is touched.
    auto gone_files = unique_files(gone, before);
    auto appeared_files = unique_files(appeared, after);
    std::set<std::string> paired;
    for (const auto& [key, from] : gone_files) {
        auto match = appeared_files.find(key);
        if (match == appeared_files.end()) continue;
        changes.renames.push_back(Rename{from, match->second});
        paired.insert(from);
        paired.insert(match->second);
    }
    for (const auto* list : {&gone, &appeared}) {
        for (const auto& path : *list) {
            if (!paired.contains(path)) changes.touched.insert(path);
        }
    }
    return changes;
}

}  // namespace korvi_server
