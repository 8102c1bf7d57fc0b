// Where a server's notes live: REPO_PATH for the first window, else Documents/Korvi under the home
// folder. The rules read the environment through a lookup so that they can be tested.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korvi {

// One environment variable's raw bytes, or nothing when it is unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;
Environment process_environment();

// The variable's value when it is set and valid UTF-8 (the empty value included).
std::optional<std::string> text_variable(const Environment& env, const char* name);

// HOME, else USERPROFILE, else ".".
std::string home_folder(const Environment& env);

// "<home>/Documents/Korvi", by plain concatenation.
std::string default_notes_folder(const Environment& env);
std::string default_notes_folder();

// REPO_PATH used unchanged (also when empty), else the default notes folder.
std::string first_window_notes_folder(const Environment& env);

// Creates the folder and its missing parents; failures are ignored.
void create_notes_folder(const std::string& folder);

}  // namespace korvi
