/*
 * Chooses and creates the folder where a server keeps its notes. The environment is read through
 * an injectable lookup, and any value that is not valid UTF-8 counts as unset. HOME, then
 * USERPROFILE, then "." decides the home folder.
 */
#include "korvi/notes_folder.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "korvi/display_path.hpp"

namespace korvi {

Environment process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // An unset variable and a set one are told apart; an empty value is still returned as a
        // string.
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

std::optional<std::string> text_variable(const Environment& env, const char* name) {
    auto value = env(name);
    // A value with bytes that are not valid UTF-8 falls through to the next choice as if it were
    // unset.
    if (!value || !valid_utf8(*value)) return std::nullopt;
    return value;
}

std::string home_folder(const Environment& env) {
    if (auto home = text_variable(env, "HOME")) return *home;
    if (auto profile = text_variable(env, "USERPROFILE")) return *profile;
    // With neither variable usable, the default folder becomes "./Documents/Korvi".
    return ".";
}

std::string default_notes_folder(const Environment& env) {
    // With HOME=/home/u this gives "/home/u/Documents/Korvi".
    return fmt::format("{}/Documents/Korvi", home_folder(env));
}

std::string default_notes_folder() {
    return default_notes_folder(process_environment());
}

std::string first_window_notes_folder(const Environment& env) {
    if (auto repo = text_variable(env, "REPO_PATH")) return *repo;
    return default_notes_folder(env);
}

void create_notes_folder(const std::string& folder) {
    std::error_code ignored;
    // The error code overload does not throw, so a folder that cannot be created leaves startup
    // unaffected.
    std::filesystem::create_directories(folder, ignored);
}

}  // namespace korvi
