/*
 * Resolves per-user folders from an injected environment. home_folder prefers a non-empty HOME and
 * falls back to the user database. xdg_folder builds the data and cache folders on top of it.
 * index_database maps a notes folder to its own SQLite file under the cache folder by hashing the
 * resolved path. from_process wires in the real getenv and getpwuid_r, and tests can pass other
 * functions instead.
 */
#include "desktop/user_folders.hpp"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace korvi_server {

namespace {

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> account_home_from_passwd() {
    // sysconf answers -1 when there is no fixed limit, and a 16384-byte buffer is used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A nonzero return is a lookup error, and a null found means no entry for this uid. Both, like
    // an empty home field, give no home.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

// <variable when absolute, else <home>/<fallback>>/<identifier>
std::optional<std::filesystem::path> xdg_folder(const UserEnvironment& env, const char* variable,
                                                const std::filesystem::path& fallback) {
    if (auto value = env.env(variable)) {
        std::filesystem::path xdg(*value);
        // A relative value, such as XDG_DATA_HOME=data, is ignored, and the fallback under the
        // home folder is used instead.
        if (xdg.is_absolute()) return xdg / kAppIdentifier;
    }
    auto home = home_folder(env);
    if (!home) return std::nullopt;
    return *home / fallback / kAppIdentifier;
}

}  // namespace

UserEnvironment UserEnvironment::from_process() {
    return {process_env, account_home_from_passwd};
}

std::optional<std::filesystem::path> home_folder(const UserEnvironment& env) {
    if (auto home = env.env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
    if (env.account_home) {
        if (auto home = env.account_home()) return std::filesystem::path(*home);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> data_folder(const UserEnvironment& env) {
    return xdg_folder(env, "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> cache_folder(const UserEnvironment& env) {
    return xdg_folder(env, "XDG_CACHE_HOME", ".cache");
}

Outcome<std::filesystem::path> index_database(const std::filesystem::path& cache_folder,
                                              const std::filesystem::path& notes_folder) {
    if (!notes_folder.is_absolute()) {
        return failure(Fault::BadRequest, "bad-path",
                       "The notes folder " + notes_folder.string() + " is not an absolute path.");
    }
    std::error_code error;
    // weakly_canonical resolves symlinks and dot segments in the part that exists and normalises
    // the rest lexically, so "/a/./b" and "/a/b" give one hash.
    std::filesystem::path real = std::filesystem::weakly_canonical(notes_folder, error);
    if (error) {
        return failure(Fault::Failed, "io-error",
                       "Could not resolve " + notes_folder.string() + ": " + error.message());
    }
    std::string text = real.string();
    // Drops one trailing slash, so "/notes/" and "/notes" hash alike, but leaves the root "/" as
    // it is.
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    std::unique_ptr<gchar, decltype(&g_free)> hash(
        g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.data(),
                                      static_cast<gssize>(text.size())),
        g_free);
    // 128 bits of the hash are plenty to keep folders apart and keep the name short.
    return cache_folder / "index" / (std::string(hash.get(), 32) + ".sqlite");
}

}  // namespace korvi_server
