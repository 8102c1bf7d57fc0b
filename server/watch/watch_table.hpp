// Which folder each inotify watch descriptor stands for, kept right as folders are renamed,
// deleted and moved in or out of the notes folder. Pure bookkeeping: adding and removing the
// kernel's watches is the caller's business.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvi_server {

class WatchTable {
  public:
    // Records that `wd` watches the folder at `path` ("" is the notes folder). A descriptor the
    // kernel hands out again for the same folder under a new path moves to that path.
    void add(int wd, const std::string& path);
    // The folder of `wd`, if it is still known.
    std::optional<std::string> path_of(int wd) const;
    // The watch of a folder.
    std::optional<int> wd_of(const std::string& path) const;
    // The folder and every folder below it are renamed from `from` to `to`; a moved watch takes
    // the place of whatever was recorded at its new path (a rename may replace an empty folder).
    // Watches already recorded below `to` stay: a new folder's scan may have found them first.
    void rename(const std::string& from, const std::string& to);
    // Forgets `path` and every folder below it; returns their descriptors.
    std::vector<int> remove_tree(const std::string& path);
    // Forgets a descriptor the kernel dropped (IN_IGNORED); a newer watch at the same path stays.
    void forget(int wd);
    void clear();
    std::size_t size() const { return wd_of_path_.size(); }

  private:
    // The entries of wd_of_path_ for `path` and every folder below it.
    std::vector<std::map<std::string, int>::iterator> tree(const std::string& path);

    std::unordered_map<int, std::string> path_of_wd_;
    std::map<std::string, int> wd_of_path_;
};

}  // namespace korvi_server
