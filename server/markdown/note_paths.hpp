// Path arithmetic on notes-folder paths ("Projects/Plan.md": relative, `/`-separated), as links
// need it. No file system access.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvi_server::note_paths {

// "a/b/Plan.md" → "a/b"; "Plan.md" → "".
std::string_view folder_of(std::string_view path);
// "a/b/Plan.md" → "Plan.md".
std::string_view name_of(std::string_view path);

// Whether the name ends in ".md" in any letter case.
bool has_note_extension(std::string_view path);
// The name without a final ".md" (any case).
std::string_view strip_note_extension(std::string_view path);

// `relative` read from `folder` ("" is the top), with "." and empty segments dropped and ".."
// taking one folder back; a leading "/" starts from the top. Nothing when it climbs out.
std::optional<std::string> join(std::string_view folder, std::string_view relative);

// The relative path from `folder` to `path`: "../Other/Plan.md", or "Plan.md" beside it.
std::string relative(std::string_view folder, std::string_view path);

// Number of folders `a` and `b` share from the top ("x/y", "x/z" → 1).
int shared_folders(std::string_view a, std::string_view b);
int segment_count(std::string_view path);

// Whether a path may name a new note: segments not empty, not "." or "..", not hidden, no NUL,
// each at most 255 bytes and all at most 1024, valid UTF-8.
bool acceptable_new_path(std::string_view path);

}  // namespace korvi_server::note_paths
