// The list of the notes folder: every note, attachment and folder below it, read straight from
// the file system (it is the first thing a page shows, so it has to be quick).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/outcome.hpp"

namespace korvi_server {

struct ListedFile {
    std::string path;  // relative to the notes folder
    std::int64_t mtime_ms = 0;
    std::uint64_t size = 0;
};

struct FolderListing {
    std::vector<ListedFile> notes;
    std::vector<ListedFile> attachments;
    std::vector<std::string> folders;
};

// Lists `below` ("" for all) of the notes folder `root` (absolute and real), each list sorted by
// path. Hidden entries (and so `.korvi/`) are skipped, and so are names that are not UTF-8 or
// paths the API could not name. A symbolic link to a file inside the folder is listed with its
// target's size and time; links to folders are not followed (every folder inside is reached by
// its own path, so following them would only list notes twice, or loop), nor links that lead
// outside. A subfolder that cannot be read is listed, empty.
Outcome<FolderListing> scan_folder(const std::string& root, const std::string& below = "");

}  // namespace korvi_server
