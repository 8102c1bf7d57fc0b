/*
 * Keeps a sorted file map, a folder set, the link resolver and a note count in step: put_file,
 * remove_file, remove_folder and replace each update the resolver and notes_ along with files_,
 * and rename is composed from these and add_folder. Folder ranges rely on sorted keys, where all
 * "folder/..." entries are adjacent. compare only reports how a full disk listing differs; replace
 * adopts it, keeping the tag and index mark of unchanged files.
 */
#include "notes/catalog.hpp"

#include "store/note_path.hpp"

namespace korvi_server {

std::string_view kind_name(FileKind kind) {
    return kind == FileKind::Note ? "note" : "attachment";
}

FileKind kind_of_path(std::string_view path) {
    return is_note_path(path) ? FileKind::Note : FileKind::Attachment;
}

namespace {

// These overloads let range_below read the key from a set element or a map entry alike.
const std::string& key_of(const std::string& key) {
    return key;
}
template <class Value>
const std::string& key_of(const std::pair<const std::string, Value>& entry) {
    return entry.first;
}

// The entries of a sorted map or set below `folder` ("a" holds "a/x", not "ab"): [first, last).
template <class Container>
auto range_below(Container& container, std::string_view folder) {
    // The trailing slash keeps "ab" out of folder "a"; lower_bound lands on the first key at or
    // after "a/", and since keys with that prefix are adjacent the walk stops at the first one
    // without it.
    const std::string prefix = std::string(folder) + "/";
    auto first = container.lower_bound(prefix);
    auto last = first;
    while (last != container.end() && key_of(*last).starts_with(prefix)) ++last;
    return std::pair{first, last};
}

}  // namespace

const CatalogFile* Catalog::find(std::string_view path) const {
    auto found = files_.find(std::string(path));
    return found == files_.end() ? nullptr : &found->second;
}

CatalogFile* Catalog::find(std::string_view path) {
    auto found = files_.find(std::string(path));
    return found == files_.end() ? nullptr : &found->second;
}

bool Catalog::has_folder(std::string_view path) const {
    return folders_.contains(std::string(path));
}

std::vector<std::string> Catalog::add_folder(const std::string& path) {
    std::vector<std::string> added;
    if (path.empty()) return added;
    std::string_view rest = path;
    // Parents first, so that the answer reads top down.
    std::size_t at = 0;
    // For "a/b/c" the loop inserts "a", "a/b", then "a/b/c", answering only those that were new;
    // at npos, substr takes the whole path and the loop ends.
    while (true) {
        at = rest.find('/', at);
        std::string folder(rest.substr(0, at));
        if (folders_.insert(folder).second) added.push_back(folder);
        if (at == std::string_view::npos) break;
        ++at;
    }
    return added;
}

std::vector<std::string> Catalog::put_file(const std::string& path, CatalogFile file) {
    auto added = add_folder(std::string(folder_of(path)));
    // try_emplace leaves an existing entry untouched, so the old kind is read before overwriting
    // to keep notes_ right; the resolver hears only of new paths.
    auto [slot, inserted] = files_.try_emplace(path, file);
    if (inserted) {
        resolver_.add(path);
        if (file.kind == FileKind::Note) ++notes_;
    } else {
        if (slot->second.kind == FileKind::Note) --notes_;
        if (file.kind == FileKind::Note) ++notes_;
        slot->second = std::move(file);
    }
    return added;
}

bool Catalog::remove_file(std::string_view path) {
    auto found = files_.find(std::string(path));
    if (found == files_.end()) return false;
    if (found->second.kind == FileKind::Note) --notes_;
    resolver_.remove(found->first);
    files_.erase(found);
    return true;
}

std::vector<std::string> Catalog::remove_folder(std::string_view path) {
    std::vector<std::string> removed;
    if (path.empty()) return removed;
    auto [first, last] = range_below(files_, path);
    // Each file leaves the resolver and the note count before the whole range is erased at once.
    for (auto it = first; it != last; ++it) {
        removed.push_back(it->first);
        if (it->second.kind == FileKind::Note) --notes_;
        resolver_.remove(it->first);
    }
    files_.erase(first, last);
    auto [folder_first, folder_last] = range_below(folders_, path);
    folders_.erase(folder_first, folder_last);
    // range_below covers only entries under "path/", so the folder itself is erased on its own.
    folders_.erase(std::string(path));
    return removed;
}

std::vector<std::pair<std::string, std::string>> Catalog::rename(const std::string& from,
                                                                 const std::string& to) {
    std::vector<std::pair<std::string, std::string>> moved;
    if (from == to) return moved;
    if (auto* file = find(from)) {
        // Copied because remove_file destroys the entry that file points to.
        CatalogFile entry = *file;
        remove_file(from);
        // A folder at the target is replaced together with everything below it.
        if (has_folder(to)) remove_folder(to);
        // When the new name turns a note into an attachment or back, the version tag no longer
        // applies and is cleared.
        if (entry.kind != kind_of_path(to)) {
            entry.kind = kind_of_path(to);
            entry.tag.clear();
        }
        // Marked unindexed, since the search index is not known to hold the file under its new
        // path.
        entry.indexed = false;
        put_file(to, std::move(entry));
        moved.emplace_back(from, to);
        return moved;
    }
    if (!has_folder(from)) return moved;
    // Entries and subfolders are copied out first because remove_folder erases them.
    std::vector<std::pair<std::string, CatalogFile>> below;
    {
        auto [first, last] = range_below(files_, from);
        for (auto it = first; it != last; ++it) below.emplace_back(it->first, it->second);
    }
    std::vector<std::string> subfolders;
    {
        auto [first, last] = range_below(folders_, from);
        subfolders.assign(first, last);
    }
    remove_folder(from);
    // A file sitting at the target path is replaced by the folder.
    if (find(to)) remove_file(to);
    add_folder(to);
    // Subfolders are re-added one by one so empty ones survive the move.
    for (const auto& folder : subfolders) add_folder(moved_path(folder, from, to));
    for (auto& [path, entry] : below) {
        std::string now = moved_path(path, from, to);
        entry.indexed = false;
        put_file(now, std::move(entry));
        moved.emplace_back(path, std::move(now));
    }
    return moved;
}

std::vector<std::string> Catalog::files_below(std::string_view folder) const {
    std::vector<std::string> paths;
    if (folder.empty()) {
        for (const auto& [path, file] : files_) paths.push_back(path);
        return paths;
    }
    auto [first, last] = range_below(files_, folder);
    for (auto it = first; it != last; ++it) paths.push_back(it->first);
    return paths;
}

ListingChanges Catalog::compare(const FolderListing& listing) const {
    ListingChanges changes;
    std::set<std::string> seen;
    // Every listed path goes into seen so that catalog entries missing from the listing can be
    // reported deleted; a known file counts as changed when its kind, mtime or size differs.
    auto look = [&](const std::vector<ListedFile>& files, FileKind kind) {
        for (const ListedFile& file : files) {
            seen.insert(file.path);
            const CatalogFile* known = find(file.path);
            if (known == nullptr) {
                changes.created.push_back(file);
            } else if (known->kind != kind ||
                       !(known->stamp == FileStamp{file.mtime_ms, file.size})) {
                changes.changed.push_back(file);
            }
        }
    };
    look(listing.notes, FileKind::Note);
    look(listing.attachments, FileKind::Attachment);
    for (const auto& [path, file] : files_) {
        if (!seen.contains(path)) changes.deleted.push_back(path);
    }
    // folders_created follows listing order, while folders_deleted comes out sorted from folders_.
    std::set<std::string> folders(listing.folders.begin(), listing.folders.end());
    for (const auto& folder : listing.folders) {
        if (!folders_.contains(folder)) changes.folders_created.push_back(folder);
    }
    for (const auto& folder : folders_) {
        if (!folders.contains(folder)) changes.folders_deleted.push_back(folder);
    }
    return changes;
}

void Catalog::replace(const FolderListing& listing) {
    std::map<std::string, CatalogFile> files;
    auto take = [&](const std::vector<ListedFile>& listed, FileKind kind) {
        for (const ListedFile& file : listed) {
            CatalogFile entry{kind, FileStamp{file.mtime_ms, file.size}, {}, false};
            if (const CatalogFile* known = find(file.path);
                known != nullptr && known->kind == kind && known->stamp == entry.stamp) {
                entry = *known;
            }
            files.emplace(file.path, std::move(entry));
        }
    };
    take(listing.notes, FileKind::Note);
    take(listing.attachments, FileKind::Attachment);
    files_ = std::move(files);
    folders_ = std::set<std::string>(listing.folders.begin(), listing.folders.end());
    std::vector<std::string> paths;
    paths.reserve(files_.size());
    // The note count and the resolver are rebuilt from the new map rather than patched.
    notes_ = 0;
    for (const auto& [path, file] : files_) {
        paths.push_back(path);
        if (file.kind == FileKind::Note) ++notes_;
    }
    resolver_ = LinkResolver(paths);
}

FolderListing Catalog::listing() const {
    FolderListing listing;
    for (const auto& [path, file] : files_) {
        // Since files_ is sorted, both lists come out sorted by path.
        ListedFile listed{path, file.stamp.mtime_ms, file.stamp.size};
        (file.kind == FileKind::Note ? listing.notes : listing.attachments)
            .push_back(std::move(listed));
    }
    listing.folders.assign(folders_.begin(), folders_.end());
    return listing;
}

void Catalog::clear() {
    files_.clear();
    folders_.clear();
    resolver_ = LinkResolver();
    notes_ = 0;
}

}  // namespace korvi_server
