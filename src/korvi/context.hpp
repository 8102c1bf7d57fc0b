// The embedded context: configuration, capability table and front-end assets.
#pragma once

#include "shell/context.hpp"

namespace korvi {

shell::Context generate_context();

}  // namespace korvi
