// config/capabilities/*.json and config/permissions/*.json → a C++ function returning the resolved
// capability table.
//
// A permission definition file describes one facility:
//   {"facility": "core:window", "plugin": "window", "description": "...",
//    "default": {"description": "...", "permissions": ["allow-title", ...]},
//    "sets": [{"identifier": "...", "permissions": [...]}],
//    "permissions": [{"identifier": "allow-title", "commands": {"allow": ["title"], "deny": []}}]}
// "plugin" names the handler that answers the facility's commands, "plugin:<plugin>|<command>".
// Names inside "default" and "sets" without a ":" refer to the same facility; "a:b:name" names
// permission or set "name" of facility "a:b", and the name "default" is the facility's default set.
//
// A capability file grants permissions to windows and page origins:
//   {"identifier": "...", "windows": ["main"], "webviews": [], "local": true,
//    "remote": {"urls": ["http://localhost:*"]}, "platforms": ["linux"],
//    "permissions": ["core:default", {"identifier": "shell:allow-spawn", "allow": [{...}]}]}
// A permission given as an object with "allow" or "deny" values gets its own command scope.
#pragma once

#include <filesystem>
#include <string>

namespace embed {

std::string generate_capabilities(const std::filesystem::path& capability_folder,
                                  const std::filesystem::path& permission_folder);

}  // namespace embed
