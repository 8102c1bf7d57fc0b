// Replacing or creating a file so that, whatever happens (a crash, a kill, a full disk), the file
// is either its old self or entirely the new bytes, and the new bytes are on disk when this
// returns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/outcome.hpp"

namespace korvi_server {

enum class Existing {
    Replace,  // an existing file is replaced (keeping its permissions); a missing one is created
    Refuse,   // an existing file (or folder, or link) is 409 exists, decided in the same step
};

// Writes a hidden temporary file beside `path` (absolute), flushes it, renames it over `path` and
// flushes the folder. On any failure the temporary file is removed and `path` is untouched.
// New files get 0666 less the umask; a file that is not writable is 403 not-writable even where
// the folder would let it be replaced.
Status write_file_atomically(const std::string& path, std::string_view bytes, Existing existing,
                             std::string_view shown);

// Whether a name is one of our temporary files (".korvi-<pid>-<hex>.tmp").
bool is_temporary_name(std::string_view name);

// Removes the temporary files that processes which are no longer running left below `root`
// (when killed between writing and renaming), in every folder but other programs' hidden ones.
// Symbolic links are not followed. Answers how many were removed.
std::size_t remove_leftover_temporaries(const std::string& root);

}  // namespace korvi_server
