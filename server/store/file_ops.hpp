// File-system steps the store is built from, on absolute paths, each answering a refusal the API
// can pass on. `shown` is how messages name the file (its path in the notes folder).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/outcome.hpp"

namespace korvi_server {

std::int64_t mtime_ms(const struct stat& st);

struct FileBytes {
    std::string bytes;
    std::int64_t mtime_ms = 0;
    std::uint64_t size = 0;
};

// The whole file. 413 too-large when it holds more than `limit` bytes (nothing is read then),
// 409 is-folder for a folder, 415 not-text for anything but a regular file (a pipe, a device).
Outcome<FileBytes> read_file(const std::string& path, std::size_t limit, std::string_view shown);

// Renames unless `to` exists (409 exists): the check and the rename are one step where the file
// system can do that (renameat2 RENAME_NOREPLACE; else link and unlink for a file). Both folders
// are flushed to disk afterwards.
Status rename_no_replace(const std::string& from, const std::string& to, std::string_view shown);

// The same step on its own: 0, or the errno that stopped it (EEXIST for a taken name). Folders
// are not flushed.
int rename_unless_taken(const std::string& from, const std::string& to);

// What rename_unless_taken falls back to where the file system lacks RENAME_NOREPLACE: a hard
// link and an unlink for a file (still one step that fails on a taken name); for a folder, or
// without hard links, a look and then a rename.
int rename_unless_taken_without_flag(const std::string& from, const std::string& to);

// As rename_no_replace, but a file on another file system (EXDEV) is copied durably and then
// removed; a symbolic link is copied as a link. Folders are never copied.
Status move_no_replace(const std::string& from, const std::string& to, std::string_view shown);

// Creates `below`'s missing folders `missing` ("a/b", relative to `below`, which exists) and
// flushes each new entry to disk. Folders that appeared meanwhile are fine; a file is 409 is-file.
Status make_folders(const std::string& below, std::string_view missing, std::string_view shown);

// fsync of a folder, so that a rename or a new entry in it survives a power cut. File systems
// that cannot flush a folder are not an error.
void sync_folder(const std::string& folder);

// The folder part of an absolute path ("/a/b" → "/a", "/a" → "/").
std::string parent_folder(const std::string& path);

// Removes a file; folders are left alone (EISDIR).
Status remove_file(const std::string& path, std::string_view shown);

}  // namespace korvi_server
