// The rules for paths of the notes folder as the API names them: relative, "/"-separated UTF-8,
// with no empty, ".", ".." or hidden segment. Pure string logic; nothing here touches the disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/outcome.hpp"

namespace korvi_server {

inline constexpr std::size_t kMaxPathBytes = 1024;
inline constexpr std::size_t kMaxSegmentBytes = 255;

// The path itself when it is acceptable; 400 bad-path (empty path or segment, ".", "..", NUL,
// not UTF-8, too long) or 403 hidden-path (a segment starting with ".").
Outcome<std::string> check_path(std::string_view path);

// A route's tail, each segment percent-encoded, decoded and checked as above. An encoded "/" or
// NUL and a malformed escape are 400 bad-path.
Outcome<std::string> decode_route_path(std::string_view encoded);

// One file or folder name (no "/"), checked as a path of one segment.
Outcome<std::string> check_name(std::string_view name);

// A note is a file whose name ends in ".md", in any letter case.
bool is_note_path(std::string_view path);

// The last segment; the folder part ("" at the top).
std::string_view name_of(std::string_view path);
std::string_view folder_of(std::string_view path);

// "a/b" + "c" = "a/b/c"; "" + "c" = "c".
std::string join_path(std::string_view folder, std::string_view name);

// A note's title: its name without ".md".
std::string title_of(std::string_view note_path);

// Whether `path` is `folder` or lies below it ("a/b" is below "a", "ab" is not).
bool is_within(std::string_view path, std::string_view folder);

// The path after `from` moved to `to`, for a path within `from`.
std::string moved_path(std::string_view path, std::string_view from, std::string_view to);

// The name with a suffix before its extension: ("Idea.md", " 2") → "Idea 2.md",
// ("notes", " 2") → "notes 2", ("a.tar.gz", " 2") → "a.tar 2.gz".
std::string with_suffix(std::string_view name, std::string_view suffix);

// A relative path percent-encoded for a Markdown link target: every ASCII byte other than
// letters, digits, "-._~" and "/" is escaped (spaces and parentheses break links); bytes of
// other letters stay as they are.
std::string link_target(std::string_view relative_path);

}  // namespace korvi_server
