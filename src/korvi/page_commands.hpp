// The three commands Korvi offers every page: get_server_port, open_new_window and start_drag.
#pragma once

#include <cstdint>

#include "shell/invocation.hpp"

namespace korvi {

// The answer of get_server_port for a window without a registry entry.
inline constexpr std::uint16_t kDefaultServerPort = 13042;

// Runs and answers one of the three commands (exact, case-sensitive names; the page's arguments
// are ignored) and returns true; any other name is left unanswered and returns false.
bool handle_page_command(shell::Invocation& call);

}  // namespace korvi
