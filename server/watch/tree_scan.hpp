// A snapshot of the notes folder's files and folders (hidden ones left out), and the changes
// between two snapshots: how the watcher finds changes when it has to poll.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "watch/change_batch.hpp"

namespace korvi_server {

struct ScanEntry {
    bool folder = false;
    ino_t inode = 0;
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    friend bool operator==(const ScanEntry&, const ScanEntry&) = default;
};

// Relative path → entry, for every file and folder below the root whose path has no hidden
// segment. Symbolic links are entries of their own and never followed.
using TreeScan = std::map<std::string, ScanEntry>;

// Whether a name is hidden (starts with '.'): hidden files and folders are never reported.
inline bool is_hidden_name(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

// Scans below `root`; folders that cannot be read are left out, as if empty. False (and an empty
// scan) when `root` itself is not a readable folder.
bool scan_tree(const std::filesystem::path& root, TreeScan& scan);

struct ScanChanges {
    std::set<std::string> touched;
    std::vector<Rename> renames;
};

// What changed from `before` to `after`. A file that vanished from one path and appeared at
// another with the same inode, size and modification time was renamed; any other file that
// appeared, vanished, or whose inode, size or modification time differs is touched. Folders are
// touched when they appear or vanish (their files are reported one by one too).
ScanChanges compare_scans(const TreeScan& before, const TreeScan& after);

}  // namespace korvi_server
