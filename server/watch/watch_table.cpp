/*
 * Keeps descriptor-to-path and path-to-descriptor maps one-to-one. The path map is ordered, so a
 * folder and every folder below it form one contiguous range, which tree finds and rename and
 * remove_tree rewrite or erase as a unit.
 */
#include "watch/watch_table.hpp"

namespace korvi_server {

namespace {

// Matches only at a '/' boundary: "a" covers "a/b" but not "ab"; the empty root covers everything.
bool is_in_tree(const std::string& path, const std::string& root) {
    if (root.empty()) return true;
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

void WatchTable::add(int wd, const std::string& path) {
    if (auto old = path_of_wd_.find(wd); old != path_of_wd_.end()) {
        auto at = wd_of_path_.find(old->second);
        if (at != wd_of_path_.end() && at->second == wd) wd_of_path_.erase(at);
    }
    // The descriptor that held this path loses it, keeping the two maps one-to-one.
    if (auto taken = wd_of_path_.find(path); taken != wd_of_path_.end()) {
        path_of_wd_.erase(taken->second);
    }
    path_of_wd_[wd] = path;
    wd_of_path_[path] = wd;
}

std::optional<std::string> WatchTable::path_of(int wd) const {
    auto it = path_of_wd_.find(wd);
    if (it == path_of_wd_.end()) return std::nullopt;
    return it->second;
}

std::optional<int> WatchTable::wd_of(const std::string& path) const {
    auto it = wd_of_path_.find(path);
    if (it == wd_of_path_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::map<std::string, int>::iterator> WatchTable::tree(const std::string& path) {
    std::vector<std::map<std::string, int>::iterator> found;
    if (auto self = wd_of_path_.find(path); self != wd_of_path_.end()) found.push_back(self);
    // Below `path` sorts together, from "path/" on ("path x" sorts before it, "path0" after).
    const std::string start = path.empty() ? std::string() : path + "/";
    for (auto it = wd_of_path_.lower_bound(start);
         it != wd_of_path_.end() && is_in_tree(it->first, path); ++it) {
        // With the empty path the range starts at "" itself, which was already added.
        if (it->first != path) found.push_back(it);
    }
    return found;
}

void WatchTable::rename(const std::string& from, const std::string& to) {
    if (from == to) return;
    std::vector<std::pair<std::string, int>> moved;
    // The `from` prefix is swapped, e.g. from "a" to "b" turns "a/c" into "b/c". Pairs are copied
    // out first because remove_tree erases the entries these iterators point at.
    for (auto it : tree(from)) moved.emplace_back(to + it->first.substr(from.size()), it->second);
    remove_tree(from);
    for (const auto& [path, wd] : moved) add(wd, path);
}

std::vector<int> WatchTable::remove_tree(const std::string& path) {
    std::vector<int> removed;
    for (auto it : tree(path)) {
        removed.push_back(it->second);
        path_of_wd_.erase(it->second);
        wd_of_path_.erase(it);
    }
    return removed;
}

void WatchTable::forget(int wd) {
    auto it = path_of_wd_.find(wd);
    if (it == path_of_wd_.end()) return;
    auto at = wd_of_path_.find(it->second);
    if (at != wd_of_path_.end() && at->second == wd) wd_of_path_.erase(at);
    path_of_wd_.erase(it);
}

void WatchTable::clear() {
    path_of_wd_.clear();
    wd_of_path_.clear();
}

}  // namespace korvi_server
