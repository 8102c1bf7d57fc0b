// Where links lead, over the set of files in the notes folder (notes are the files whose name
// ends in ".md", in any letter case; every other file is an attachment).
//
// A wiki link names a note by its title or by the end of its path at folder boundaries, with or
// without ".md", in any letter case ("plan", "b/Plan", "Plan.md"); a target with an extension
// ("chart.png") may also name an attachment by its file name. "/a/Plan" is a path from the top,
// "./Plan" and "../a/Plan" are relative to the linking note's folder. When several files match,
// the nearest wins: the one in the linking note's folder, then the one sharing the most leading
// folders with it, then the one with the fewest folders, then the first by path (byte order).
//
// A Markdown link's target is relative to the linking note's folder ("/a/b.md" from the top) and
// never leaves the notes folder; it names the file exactly, else in another letter case (the
// first by path), else with ".md" added.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "markdown/note_syntax.hpp"
#include "markdown/path_moves.hpp"

namespace korvi_server {

class LinkResolver {
  public:
    LinkResolver() = default;
    explicit LinkResolver(const std::vector<std::string>& paths);
    LinkResolver(const LinkResolver& other);
    LinkResolver& operator=(const LinkResolver& other);
    LinkResolver(LinkResolver&&) = default;
    LinkResolver& operator=(LinkResolver&&) = default;

    void add(const std::string& path);
    void remove(const std::string& path);
    bool contains(std::string_view path) const;
    std::size_t size() const { return files_.size(); }

    // The path of the note or attachment a link written in the note `from` leads to.
    std::optional<std::string> resolve(LinkKind kind, std::string_view target,
                                       std::string_view from) const;
    std::optional<std::string> resolve(const Link& link, std::string_view from) const {
        return resolve(link.kind, link.target, from);
    }

    // The same files after `moves`.
    LinkResolver moved(const PathMoves& moves) const;

    std::vector<std::string> paths() const;

  private:
    struct File {
        std::string folded;  // normalized, lowercased path
        bool note = false;
    };
    using Files = std::unordered_map<std::string, File>;

    std::optional<std::string> resolve_wiki(std::string_view target, std::string_view from) const;
    std::optional<std::string> resolve_path(std::string_view path) const;
    std::optional<std::string> exact_or_folded(const std::string& path) const;

    using Entry = const Files::value_type*;  // elements of files_ stay where they are

    Files files_;
    // Files by key (see link_key) and by folded path.
    std::unordered_map<std::string, std::vector<Entry>> by_key_;
    std::unordered_map<std::string, std::vector<Entry>> by_folded_;
};

// The key under which a link may find a file, and a file may find the links that may lead to it:
// the last segment of the target or path, normalized, lowercased, without ".md". A link can only
// lead to a file with the same key, so an index finds backlink candidates by key and confirms
// them with resolve().
std::string link_key(std::string_view target_or_path);
// A file's key: its name without ".md", normalized and lowercased ("Projects/Plan.md" → "plan").
inline std::string note_key(std::string_view path) {
    return link_key(path);
}

// Where a new note for a link that leads nowhere would go: a bare name beside the linking note,
// "folder/Name" in that folder from the top, a Markdown link where it points; ".md" added when
// missing. Nothing when that is no acceptable note path (it climbs out, names a hidden segment…).
std::optional<std::string> new_note_path(LinkKind kind, std::string_view target,
                                         std::string_view from);

}  // namespace korvi_server
