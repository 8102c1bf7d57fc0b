// What the watcher hands the server: the paths that may have changed since the last batch.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace korvi_server {

// Paths are relative to the notes folder, '/'-separated, never hidden (no segment starts with
// '.'); the notes folder itself is "".
struct Rename {
    std::string from;
    std::string to;
    friend bool operator==(const Rename&, const Rename&) = default;
};

// How to apply a batch: when `resync` is set, forget the rest and list the whole folder again.
// Otherwise apply `renames` in order (a folder's rename moves everything below it), then stat
// every path of `touched` and compare it with what is known: a touched path may be a file or a
// folder, created, changed or gone (a gone folder takes everything below it along). Reports are
// generous: a touched path may well turn out unchanged.
struct ChangeBatch {
    std::set<std::string> touched;
    std::vector<Rename> renames;
    bool resync = false;
    std::string reason;  // why a resync, for a person; empty otherwise
};

}  // namespace korvi_server
