// What the page's own folder picker shows: the subfolders of one folder, for when no desktop
// dialog can be shown.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/outcome.hpp"

namespace korvi_server {

struct BrowsedFolder {
    std::string name;
    std::string path;

    bool operator==(const BrowsedFolder&) const = default;
};

struct BrowsedListing {
    std::string path;                   // the folder shown, absolute and lexically normal
    std::optional<std::string> parent;  // none at "/"
    std::string home;
    std::vector<BrowsedFolder> folders;  // sorted for a person
};

// Lists `path` (the home folder when none or empty): its subfolders, symbolic links to folders
// included, without hidden ones (a name starting with '.') and without names that are not UTF-8
// (they cannot be sent as JSON text). Refused: a relative or non-UTF-8 path (400 bad-request), a
// missing one (404 not-found), a file (409 is-file), a folder that cannot be read (403
// folder-unreadable).
Outcome<BrowsedListing> browse_folder(const std::optional<std::string>& path,
                                      const std::filesystem::path& home);

// The order a person expects: without letter case, digits as numbers ("Notes 2" before
// "Notes 10"), then by the exact name so that the order is total.
bool person_order(const std::string& a, const std::string& b);

// The answer of GET /api/folder/browse.
nlohmann::json browse_answer(const BrowsedListing& listing, const std::vector<std::string>& recent);

}  // namespace korvi_server
