/*
 * Keeps a list of recently used folders in a JSON file, newest first and capped at
 * kMaxRecentFolders. Each public call holds a ListLock across its whole load, change and store, so
 * one server's read-modify-write cannot overwrite another's. load treats a missing file as an
 * empty list and renames an unparsable one aside under a timestamped name, and store writes the
 * file through write_file_atomically. Folders are compared by recent_folder_key, so different
 * spellings of one folder share an entry.
 */
#include "desktop/recent_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "desktop/small_files.hpp"

namespace korvi_server {

namespace {

using Paths = std::vector<std::string>;

// Holds an exclusive lock on <file>.lock while it lives, so two servers that change the list at
// the same time do not lose each other's change. Without a lock file (a read-only folder) the
// change goes ahead unlocked; the rename keeps the file whole either way.
class ListLock {
  public:
    // The folder is created first so the lock file can be opened; if either step fails, fd_ stays
    // -1 and the caller goes ahead unlocked.
    explicit ListLock(const std::filesystem::path& file) {
        std::error_code ignored;
        std::filesystem::create_directories(file.parent_path(), ignored);
        std::string name = file.string() + ".lock";
        fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            // Retries only when a signal interrupts the wait; any other error leaves the change
            // unlocked.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~ListLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

  private:
    int fd_ = -1;
};

// Compact UTC form without separators, used as the suffix of a file moved aside.
std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Any entry that is not an absolute path string rejects the whole file; entries that normalise to
// the same key keep only the first, and reading stops at the cap.
std::optional<Paths> parse(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto folders = json.find("folders");
    if (folders == json.end() || !folders->is_array()) return std::nullopt;
    Paths paths;
    for (const auto& entry : *folders) {
        if (!entry.is_string()) return std::nullopt;
        std::filesystem::path path(entry.get<std::string>());
        if (!path.is_absolute()) return std::nullopt;
        std::string key = recent_folder_key(path);
        if (std::find(paths.begin(), paths.end(), key) != paths.end()) continue;
        paths.push_back(std::move(key));
        if (paths.size() == kMaxRecentFolders) break;
    }
    return paths;
}

Outcome<Paths> load(const std::filesystem::path& file) {
    auto text = read_small_file(file);
    if (!text) return text.failure();
    // A missing file is an empty list, not a failure.
    if (!*text) return Paths{};
    if (auto paths = parse(**text)) return std::move(*paths);
    std::filesystem::path aside = file;
    aside += ".broken-" + utc_stamp();
    std::error_code ignored;
    std::filesystem::rename(file, aside, ignored);
    return Paths{};
}

Status store(const std::filesystem::path& file, const Paths& paths) {
    nlohmann::json json = {{"folders", paths}};
    return write_file_atomically(file, json.dump(2) + "\n");
}

}  // namespace

// lexically_normal folds . and .. without touching the disk, then trailing slashes are cut except
// for the root: /home/a/./b/ becomes /home/a/b, and / stays /.
std::string recent_folder_key(const std::filesystem::path& folder) {
    std::string key = folder.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

RecentFolders::RecentFolders(std::filesystem::path file) : file_(std::move(file)) {}

// The lock covers only the load; each folder is then checked on disk, and one that is not a
// directory now is still listed but marked missing.
Outcome<std::vector<RecentFolder>> RecentFolders::list() const {
    Outcome<Paths> paths = [&] {
        ListLock lock(file_);
        return load(file_);
    }();
    if (!paths) return paths.failure();
    std::vector<RecentFolder> folders;
    for (auto& path : *paths) {
        std::error_code error;
        bool present = std::filesystem::is_directory(path, error);
        folders.push_back({std::move(path), !present});
    }
    return folders;
}

Status RecentFolders::remember(const std::filesystem::path& folder) const {
    if (!folder.is_absolute()) {
        return failure(
            Fault::BadRequest, "bad-path",
            "A notes folder is remembered by its absolute path, not " + folder.string() + ".");
    }
    ListLock lock(file_);
    auto paths = load(file_);
    if (!paths) return paths.failure();
    std::string key = recent_folder_key(folder);
    // Erasing first and inserting at the front moves a known folder to the top instead of listing
    // it twice.
    std::erase(*paths, key);
    paths->insert(paths->begin(), key);
    if (paths->size() > kMaxRecentFolders) paths->resize(kMaxRecentFolders);
    return store(file_, *paths);
}

Status RecentFolders::forget(const std::filesystem::path& folder) const {
    ListLock lock(file_);
    auto paths = load(file_);
    if (!paths) return paths.failure();
    // Forgetting a folder that is not in the list writes nothing.
    if (std::erase(*paths, recent_folder_key(folder)) == 0) return done();
    return store(file_, *paths);
}

}  // namespace korvi_server
