// The one translation of a failed file-system call (its errno) into a refusal of the API, so
// that every part names a full disk, a read-only folder or a missing file the same way.
#pragma once

#include <string_view>

#include "core/outcome.hpp"

namespace korvi_server {

// `action` says what was being done, as a verb phrase ("save", "read", "move to the trash");
// `shown` names the file as the person knows it (a path relative to the notes folder, or an
// absolute one for files outside it). The message reads "Could not <action> <shown>: <reason>."
//
//   ENOSPC, EDQUOT        507 disk-full
//   EACCES, EPERM, EROFS  403 not-writable
//   ENOENT                404 not-found
//   EISDIR                409 is-folder
//   ENOTDIR               409 is-file
//   EEXIST                409 exists
//   ENOTEMPTY             409 not-empty
//   ENAMETOOLONG, ELOOP   400 bad-path
//   EFBIG                 413 too-large
//   anything else         500 io-error
Failure io_failure(int error, std::string_view action, std::string_view shown);

}  // namespace korvi_server
