// What the server knows of the notes folder's files between two looks at the disk: every note,
// attachment and folder with the stamp it had when last seen, and each note's version tag once it
// has been read. It answers the note list without touching the disk, tells which files changed
// since (a stamp that differs), and keeps the link resolver over the same files.
//
// Plain data: not thread-safe (the workspace guards it).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/link_resolver.hpp"
#include "store/folder_scan.hpp"

namespace korvi_server {

// What a file's directory entry says, compared to tell whether it may have changed.
struct FileStamp {
    std::int64_t mtime_ms = 0;
    std::uint64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

enum class FileKind { Note, Attachment };

// "note", "attachment".
std::string_view kind_name(FileKind kind);

struct CatalogFile {
    FileKind kind = FileKind::Note;
    FileStamp stamp;
    std::string tag;       // a note's version tag; empty while it has not been read
    bool indexed = false;  // the search index holds this note as of `stamp`
};

// One file or folder that appeared, or a folder that went.
struct CatalogPaths {
    std::vector<std::string> folders_added;
    std::vector<std::string> files_removed;  // by a folder that went
};

// A listing compared with the catalog.
struct ListingChanges {
    std::vector<ListedFile> created;  // files not known before
    std::vector<ListedFile> changed;  // files whose stamp (or kind) differs
    std::vector<std::string> deleted;
    std::vector<std::string> folders_created;
    std::vector<std::string> folders_deleted;
    bool empty() const {
        return created.empty() && changed.empty() && deleted.empty() && folders_created.empty() &&
               folders_deleted.empty();
    }
};

class Catalog {
  public:
    const std::map<std::string, CatalogFile>& files() const { return files_; }
    const std::set<std::string>& folders() const { return folders_; }
    const LinkResolver& resolver() const { return resolver_; }

    const CatalogFile* find(std::string_view path) const;
    CatalogFile* find(std::string_view path);
    bool has_folder(std::string_view path) const;
    std::size_t note_count() const { return notes_; }

    // Adds or replaces a file; its missing folders are added (and answered).
    std::vector<std::string> put_file(const std::string& path, CatalogFile file);
    // Adds a folder and its missing parents; answers those that were added.
    std::vector<std::string> add_folder(const std::string& path);
    bool remove_file(std::string_view path);
    // Removes a folder and everything below it; answers the files removed.
    std::vector<std::string> remove_folder(std::string_view path);

    // A file, or a folder with everything below it, now at `to` (replacing what was there).
    // Answers the files moved as (from, to) pairs; empty when `from` is not known.
    std::vector<std::pair<std::string, std::string>> rename(const std::string& from,
                                                            const std::string& to);

    // The files (notes and attachments) at or below `folder`.
    std::vector<std::string> files_below(std::string_view folder) const;

    // How `listing` (the whole folder, freshly scanned) differs from what is known.
    ListingChanges compare(const FolderListing& listing) const;
    // Makes the catalog hold exactly the listing's files and folders; entries whose stamp did not
    // change keep their tag and index mark.
    void replace(const FolderListing& listing);

    // Every note and attachment, the folders, sorted by path.
    FolderListing listing() const;

    void clear();

  private:
    std::map<std::string, CatalogFile> files_;
    std::set<std::string> folders_;
    LinkResolver resolver_;
    std::size_t notes_ = 0;
};

// The kind of a file by its name.
FileKind kind_of_path(std::string_view path);

}  // namespace korvi_server
