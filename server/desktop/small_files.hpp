// Reading and replacing the server's own small files (the recent folders, kept reports).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/outcome.hpp"

namespace korvi_server {

// Replaces `target` so that a reader, a crash or a power cut sees either the old content or the
// new one, never a mix: a temporary file in the same folder, flushed to disk, renamed over the
// target, the folder flushed. Creates the target's folder when missing. The file is readable by its
// owner only: what is kept here (reports with a contact address and log lines, folder names) is
// nobody else's business.
Status write_file_atomically(const std::filesystem::path& target, std::string_view content);

// The whole file; none when it does not exist.
Outcome<std::optional<std::string>> read_small_file(const std::filesystem::path& path);

// A Failure for an errno value from an operation on `path`: disk-full for ENOSPC and EDQUOT,
// io-error otherwise.
Failure file_failure(int error_number, std::string_view what, const std::filesystem::path& path);

}  // namespace korvi_server
