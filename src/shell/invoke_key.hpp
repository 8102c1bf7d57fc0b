// The run's invoke key: every page call through the bridge must carry it.
#pragma once

#include <string>

namespace shell {

// Z85 text of 16 bytes from the kernel's secure random source (20 characters). A missing random
// source is fatal: the bridge cannot run unguarded.
std::string make_invoke_key();

}  // namespace shell
