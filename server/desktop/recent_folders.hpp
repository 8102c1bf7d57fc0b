// The notes folders a person used lately, most recent first, kept in the per-user data folder
// (recent-folders.json) and shared by every server of this user.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/outcome.hpp"

namespace korvi_server {

inline constexpr std::size_t kMaxRecentFolders = 10;

struct RecentFolder {
    std::string path;      // absolute
    bool missing = false;  // not a folder right now (a drive that is not mounted, a deleted one)

    bool operator==(const RecentFolder&) const = default;
};

class RecentFolders {
  public:
    // `file` is <data folder>/recent-folders.json.
    explicit RecentFolders(std::filesystem::path file);

    // The list, most recent first. A missing file is an empty list. A file that cannot be read
    // as a list is renamed aside (recent-folders.json.broken-<time>) and counts as empty, so one
    // bad write never costs the server its start.
    Outcome<std::vector<RecentFolder>> list() const;

    // Puts `folder` first (moving it up when it is there already) and keeps the 10 newest.
    // Missing folders stay in the list: they may come back.
    Status remember(const std::filesystem::path& folder) const;

    // Takes `folder` off the list (the person asked to).
    Status forget(const std::filesystem::path& folder) const;

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
};

// The spelling a folder is kept under: absolute, lexically normal, no trailing '/' (but "/").
std::string recent_folder_key(const std::filesystem::path& folder);

}  // namespace korvi_server
