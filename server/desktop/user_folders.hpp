// Where Korvi keeps per-user files: the data folder (the shell's log, recent folders, the report
// outbox) and the cache folder (the search index, which may be deleted at any time). The rules
// are the desktop shell's, so the server finds the same folders as the shell.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/outcome.hpp"
#include "core/settings.hpp"

namespace korvi_server {

// The application's folder name under the data and cache folders.
inline constexpr const char* kAppIdentifier = "example.korvi.editor";

// What the folder rules read from the process; injectable so the rules are testable.
struct UserEnvironment {
    Lookup env;                                                // environment variables
    std::function<std::optional<std::string>()> account_home;  // the user database's entry

    static UserEnvironment from_process();
};

// HOME when set and not empty, else the account's home folder from the user database.
std::optional<std::filesystem::path> home_folder(const UserEnvironment& env);

// <XDG_DATA_HOME when absolute, else <home>/.local/share>/example.korvi.editor
std::optional<std::filesystem::path> data_folder(const UserEnvironment& env);

// <XDG_CACHE_HOME when absolute, else <home>/.cache>/example.korvi.editor
std::optional<std::filesystem::path> cache_folder(const UserEnvironment& env);

// The index database of a notes folder: <cache folder>/index/<hash>.sqlite, the hash being taken
// over the folder's real path, so two spellings of one folder share an index and two folders
// never do. A folder that does not exist yet is hashed by its path with the existing part
// resolved.
Outcome<std::filesystem::path> index_database(const std::filesystem::path& cache_folder,
                                              const std::filesystem::path& notes_folder);

}  // namespace korvi_server
