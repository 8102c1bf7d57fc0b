// POSIX path text operations, as a page's script would know them from Node's `path` module:
// pure string work, no file-system access.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell::path_ops {

bool is_absolute(std::string_view path);

// Collapses "." and "..", repeated and trailing-but-one separators; "" becomes ".". A trailing
// separator is kept.
std::string normalize(std::string_view path);

// The non-empty parts joined with "/" and normalised; "." when nothing is left.
std::string join(const std::vector<std::string>& parts);

// Parts applied right to left until one is absolute, on top of `working_folder`; normalised,
// without a trailing separator.
std::string resolve(const std::vector<std::string>& parts, std::string_view working_folder);

// The last part ("" for "/"), without `suffix` when it ends with it and is not only it.
std::string basename(std::string_view path, std::string_view suffix = {});

// Everything before the last part, without trailing separators: "." for a bare name, "/" for a
// part of the root.
std::string dirname(std::string_view path);

// The last part's extension from its last "." ("a.tar.gz" → ".gz"); "" when it has none or only
// starts with a dot (".bashrc").
std::string extname(std::string_view path);

}  // namespace shell::path_ops
