// Which programs a page may start through the shell facility, decided from the command scopes of
// the grants that admitted the call. A scope value names one program:
//   {"name": "korvi-server", "cmd": "binaries/korvi-server", "sidecar": true, "args": true}
// "sidecar" programs ship among the resources as <cmd>-<target triple>; others are run as `cmd`.
// "args" is true (any arguments), false (none) or a list of fixed strings and {"validator":
// regex} entries matched one to one.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell {

// The target triple of this build, which names sidecar executables.
std::string_view target_triple();

struct SpawnDecision {
    std::string name;               // the scope entry's name
    std::filesystem::path program;  // what is executed
    std::vector<std::string> args;
};

// The program the page asked for (by name, or by the sidecar's cmd), checked against the allowed
// and denied scope values. An error names the program.
Result<SpawnDecision> decide_spawn(std::string_view program, const std::vector<std::string>& args,
                                   const std::vector<nlohmann::json>& allowed,
                                   const std::vector<nlohmann::json>& denied,
                                   const std::filesystem::path& resource_folder);

}  // namespace shell
