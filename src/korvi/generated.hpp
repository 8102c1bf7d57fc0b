// What the build tool compiles into the program from config/ and the front-end bundle.
#pragma once

#include "shell/context.hpp"

namespace korvi::generated {

shell::AppConfig config();
shell::CapabilityTable capabilities();

// The files of the front-end bundle (web/dist of the build tree), Brotli-compressed.
const shell::AssetTable& assets();

}  // namespace korvi::generated
