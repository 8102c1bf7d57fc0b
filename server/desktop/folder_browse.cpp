/*
 * Lists the subfolders of one absolute folder and turns that listing into a JSON answer.
 * browse_folder checks the path, normalises it along with home and parent through normal_text, and
 * stats it to pick between the not-found, unreadable and is-file failures. It then reads the
 * entries with opendir/readdir and keeps those that are visible, UTF-8 and directories. Each kept
 * entry is paired with a sort_key built from GLib case folding and filename collation, and the
 * pairs are sorted by key and then by exact name, which is the order person_order gives for two
 * names. browse_answer only serialises a listing that is already made.
 */
#include "desktop/folder_browse.hpp"

#include <dirent.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace korvi_server {

namespace {

std::string normal_text(const std::filesystem::path& path) {
    // lexically_normal keeps a trailing separator in cases such as "/a/b/." (giving "/a/b/"); the
    // loop strips it but stops at one character, so the root stays "/".
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

struct DirClose {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::string sort_key(const std::string& name) {
    // Case folding makes "Notes" and "notes" equal first; the filename collation key then orders
    // digit runs by value, and plain byte comparison of the keys gives that order.
    std::unique_ptr<gchar, decltype(&g_free)> folded(
        g_utf8_casefold(name.data(), static_cast<gssize>(name.size())), g_free);
    std::unique_ptr<gchar, decltype(&g_free)> key(g_utf8_collate_key_for_filename(folded.get(), -1),
                                                  g_free);
    return key.get();
}

// Every errno from stat or opendir is reported as Forbidden, not only permission errors.
Failure unreadable(const std::string& path, int error_number) {
    return failure(Fault::Forbidden, "folder-unreadable",
                   "The folder " + path + " cannot be read: " + std::strerror(error_number) + ".");
}

}  // namespace

// Equal keys, such as those of "Notes" and "notes", fall back to comparing bytes, so two distinct
// names never compare equal.
bool person_order(const std::string& a, const std::string& b) {
    std::string key_a = sort_key(a), key_b = sort_key(b);
    if (key_a != key_b) return key_a < key_b;
    return a < b;
}

Outcome<BrowsedListing> browse_folder(const std::optional<std::string>& path,
                                      const std::filesystem::path& home) {
    // An absent or empty path means home, and home then goes through the same UTF-8 and
    // absoluteness checks as a given path.
    std::filesystem::path wanted = path && !path->empty() ? std::filesystem::path(*path) : home;
    const std::string& text = wanted.native();
    // native() is the raw byte string on POSIX, so this validates exactly what opendir will
    // receive.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return failure(Fault::BadRequest, "bad-request", "A folder path must be UTF-8 text.");
    }
    if (!wanted.is_absolute()) {
        return failure(
            Fault::BadRequest, "bad-request",
            "A folder to browse is named by its absolute path, not \"" + wanted.string() + "\".");
    }
    BrowsedListing listing;
    listing.path = normal_text(wanted);
    listing.home = normal_text(home);
    // For "/notes" the parent_path is "/", which normal_text keeps; the root itself gets no
    // parent.
    if (listing.path != "/")
        listing.parent = normal_text(std::filesystem::path(listing.path).parent_path());

    std::error_code error;
    // status follows symbolic links, so a link to a folder is browsed as a folder.
    auto status = std::filesystem::status(listing.path, error);
    // The missing case is tested before the error code, so a missing folder is answered 404
    // whatever the error code holds.
    if (status.type() == std::filesystem::file_type::not_found) {
        return failure(Fault::NotFound, "not-found", "There is no folder " + listing.path + ".");
    }
    if (error) return unreadable(listing.path, error.value());
    if (status.type() != std::filesystem::file_type::directory) {
        return failure(Fault::Conflict, "is-file", listing.path + " is a file, not a folder.");
    }

    // DirClose closes the stream on every return below.
    std::unique_ptr<DIR, DirClose> dir(opendir(listing.path.c_str()));
    if (!dir) return unreadable(listing.path, errno);
    std::vector<std::pair<std::string, BrowsedFolder>> found;  // sort key, folder
    const std::filesystem::path base(listing.path);
    while (dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        // This also drops "." and ".." together with hidden names.
        if (name.empty() || name[0] == '.') continue;
        if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) continue;
        std::filesystem::path child = base / name;
        std::error_code child_error;
        // is_directory follows links, so links to folders are listed; a broken link, or one that
        // cannot be stat'ed, gives false and is skipped because child_error is not looked at.
        if (!std::filesystem::is_directory(child, child_error)) continue;
        // Each key is computed once per entry rather than once per comparison.
        found.push_back({sort_key(name), {name, child.string()}});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.name < b.second.name;
    });
    for (auto& [key, folder] : found) listing.folders.push_back(std::move(folder));
    return listing;
}

// parent becomes JSON null at the root; recent is copied through in the order given.
nlohmann::json browse_answer(const BrowsedListing& listing,
                             const std::vector<std::string>& recent) {
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& folder : listing.folders) {
        folders.push_back({{"name", folder.name}, {"path", folder.path}});
    }
    return {{"path", listing.path},
            {"parent", listing.parent ? nlohmann::json(*listing.parent) : nlohmann::json()},
            {"home", listing.home},
            {"folders", std::move(folders)},
            {"recent", recent}};
}

}  // namespace korvi_server
