/*
 * Builds the notes folder listing by walking folders depth-first from a stack of relative paths,
 * each opened relative to one descriptor for the root. Entries are classified by d_type, with
 * fstatat where the type is unknown or a regular file's size and time are needed; folders are
 * queued for later visits, while regular files and links that qualify go to notes or attachments
 * by their names. Only a failure to open the first folder is an error; later ones leave that
 * folder listed but empty. All three lists are sorted by path at the end.
 */
#include "store/folder_scan.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <glib.h>

#include "core/io_failure.hpp"
#include "store/file_ops.hpp"
#include "store/note_path.hpp"

namespace korvi_server {

namespace {

// Whether a symbolic link at `path` (relative) leads to a place inside `root` that is not hidden.
bool link_stays_inside(const std::string& root, const std::string& path) {
    std::string lexical = root + "/" + path;
    // realpath resolves every link along the way, so the check is made on the final place; with
    // nullptr it allocates the result, released below.
    char* resolved = realpath(lexical.c_str(), nullptr);
    if (!resolved) return false;
    std::string_view real(resolved);
    // The prefix must be followed by '/': root "/n" and "/notes/x" share the prefix "/n", but the
    // next character is 'o', so it is refused.
    bool ok = real.size() > root.size() && real.substr(0, root.size()) == root &&
              real[root.size()] == '/';
    if (ok) {
        std::string_view below = real.substr(root.size() + 1);
        // No segment below the root may be hidden: "a/b.md" passes, ".korvi/x" and "a/.git/x" do
        // not.
        ok = below.front() != '.' && below.find("/.") == std::string_view::npos;
    }
    free(resolved);
    return ok;
}

// The size and time come from `st`, which for a link are its target's; the name decides between
// notes and attachments.
void add_file(FolderListing& listing, std::string path, const struct stat& st) {
    ListedFile file{std::move(path), mtime_ms(st), static_cast<std::uint64_t>(st.st_size)};
    (is_note_path(file.path) ? listing.notes : listing.attachments).push_back(std::move(file));
}

}  // namespace

Outcome<FolderListing> scan_folder(const std::string& root, const std::string& below) {
    int root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return io_failure(errno, "list", root);
    FolderListing listing;
    // A stack of folders still to visit, relative to the root; "" stands for the root itself.
    std::vector<std::string> pending{below};
    bool first = true;
    while (!pending.empty()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        // Relative to the root's descriptor, never following a link at the last step: a folder
        // swapped for a link meanwhile is not entered.
        int fd = folder.empty() ? dup(root_fd)
                                : openat(root_fd, folder.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Only the first folder, the one asked for, is an error; a later one that cannot be opened
        // stays in `folders` with nothing listed under it.
        if (fd < 0) {
            if (first) {
                int error = errno;
                close(root_fd);
                return io_failure(error, "list", below.empty() ? root : below);
            }
            continue;  // unreadable or gone meanwhile: listed, empty
        }
        first = false;
        // fdopendir takes over `fd` and closedir closes it; only when fdopendir fails is it closed
        // here.
        DIR* dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            continue;
        }
        while (dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.') continue;  // ".", "..", and hidden entries
            std::size_t name_size = strlen(name);
            std::size_t path_size = folder.empty() ? name_size : folder.size() + 1 + name_size;
            // Paths longer than kMaxPathBytes or names that are not UTF-8 are skipped, since
            // check_path would refuse them.
            if (path_size > kMaxPathBytes ||
                !g_utf8_validate(name, static_cast<gssize>(name_size), nullptr)) {
                continue;
            }
            std::string path;
            path.reserve(path_size);
            if (!folder.empty()) path.append(folder).push_back('/');
            path.append(name, name_size);

            unsigned char type = entry->d_type;
            struct stat st;
            // Regular files are stat'ed as well, for the size and time; AT_SYMLINK_NOFOLLOW makes
            // a link show as a link.
            if (type == DT_UNKNOWN || type == DT_REG) {
                if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISREG(st.st_mode)   ? DT_REG
                       : S_ISDIR(st.st_mode) ? DT_DIR
                       : S_ISLNK(st.st_mode) ? DT_LNK
                                             : DT_UNKNOWN;
            }
            // A folder is recorded and also queued, so its contents are listed in a later pass.
            if (type == DT_DIR) {
                listing.folders.push_back(path);
                pending.push_back(std::move(path));
            } else if (type == DT_REG) {
                add_file(listing, std::move(path), st);
            } else if (type == DT_LNK) {
                // Flags 0 follow the link: only a link whose final target is a regular file is
                // listed, so links to folders are dropped.
                if (fstatat(fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
                if (!link_stays_inside(root, path)) continue;
                add_file(listing, std::move(path), st);
            }
        }
        closedir(dir);
    }
    close(root_fd);
    auto by_path = [](const ListedFile& a, const ListedFile& b) { return a.path < b.path; };
    std::sort(listing.notes.begin(), listing.notes.end(), by_path);
    std::sort(listing.attachments.begin(), listing.attachments.end(), by_path);
    std::sort(listing.folders.begin(), listing.folders.end());
    return listing;
}

}  // namespace korvi_server
