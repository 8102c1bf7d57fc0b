/*
 * Records the file and folder moves of one operation and maps any path to where it ends up; adding
 * the same source again overwrites its earlier target.
 */
#include "markdown/path_moves.hpp"

namespace korvi_server {

void PathMoves::add_file(std::string from, std::string to) {
    files_[std::move(from)] = std::move(to);
}

void PathMoves::add_folder(std::string from, std::string to) {
    folders_[std::move(from)] = std::move(to);
}

std::optional<std::string> PathMoves::find(std::string_view path) const {
    if (const auto file = files_.find(path); file != files_.end()) return file->second;
    if (folders_.empty()) return std::nullopt;
    // Ancestors are tried deepest first: "A/B/c.md" checks "A/B", then "A"; with "A"→"Z" the kept
    // "/B/c.md" gives "Z/B/c.md".
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        if (const auto folder = folders_.find(path.substr(0, slash)); folder != folders_.end()) {
            return folder->second + std::string(path.substr(slash));
        }
    }
    return std::nullopt;
}

std::string PathMoves::apply(std::string_view path) const {
    auto moved = find(path);
    return moved ? std::move(*moved) : std::string(path);
}

}  // namespace korvi_server
