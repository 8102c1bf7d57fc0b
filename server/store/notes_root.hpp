// The notes folder on disk: whether it is usable, and where a path of the API really is, so that
// nothing is read or written outside it however its symbolic links point.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/outcome.hpp"

namespace korvi_server {

enum class FolderCondition { Ready, Missing, NotAFolder, Unreadable };

struct FolderState {
    FolderCondition condition = FolderCondition::Missing;
    std::string folder;   // the notes folder as configured
    std::string message;  // for a person; empty when ready

    bool ready() const { return condition == FolderCondition::Ready; }
    // "ready", "folder-missing", "not-a-folder", "folder-unreadable".
    std::string_view code() const;
    // 503 with the code and message; only for a state that is not ready.
    Failure refusal() const;
};

// Looks at the folder now; never fails.
FolderState folder_state(const std::string& folder);

// Where a checked path of the API is on disk.
struct Location {
    std::string path;       // as the API names it
    std::string entry;      // the absolute path of its directory entry, its folders' links resolved
    std::string real;       // where its bytes are: `entry`, or the file a symbolic link leads to
    bool exists = false;    // the entry exists (a dangling link counts: the name is taken)
    bool is_link = false;   // the entry is a symbolic link (it moves and goes to the trash itself)
    bool dangling = false;  // ... that leads nowhere
    bool is_folder = false;
    std::string existing;  // the nearest folder that exists (absolute, real)
    std::string missing;   // the folders between it and the entry still to create ("" or "a/b")
};

class NotesRoot {
  public:
    // The folder as it is now: 503 unless it is usable.
    static Outcome<NotesRoot> open(const std::string& folder);

    // The folder's absolute path with every symbolic link resolved.
    const std::string& real() const { return real_; }

    // Where `path` is (a path already checked by check_path). 403 outside when its real location
    // (after links, or that of its nearest existing folder for a new file) leaves the folder,
    // 403 hidden-path when it is in a hidden folder, 409 is-file when a folder on the way is a
    // file.
    Outcome<Location> locate(std::string_view path) const;

    // Creates the missing folders of a location.
    Status make_parents(const Location& location) const;

    // The server's own folder `.korvi/<sub>` (created, with a .gitignore that keeps all of
    // `.korvi/` out of git).
    Outcome<std::string> own_folder(std::string_view sub) const;

  private:
    explicit NotesRoot(std::string real) : real_(std::move(real)) {}
    // The path of `real` below the folder; nothing when it is outside.
    std::optional<std::string_view> inside(std::string_view real) const;
    Status check_inside(std::string_view real, std::string_view shown) const;

    std::string real_;
};

}  // namespace korvi_server
