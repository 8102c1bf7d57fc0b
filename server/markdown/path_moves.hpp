// Where files go in one move: single files, and folders whose whole content moves with them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvi_server {

class PathMoves {
  public:
    void add_file(std::string from, std::string to);
    // Every path under `from` ("Old/x/y.md") moves to the same place under `to` ("New/x/y.md").
    void add_folder(std::string from, std::string to);

    // The new path of `path`, or nothing when it stays. A file's own entry wins over its folder's,
    // a deeper folder's over a shallower one's.
    std::optional<std::string> find(std::string_view path) const;
    std::string apply(std::string_view path) const;

    bool empty() const { return files_.empty() && folders_.empty(); }

  private:
    std::map<std::string, std::string, std::less<>> files_;
    std::map<std::string, std::string, std::less<>> folders_;
};

}  // namespace korvi_server
