// What the build tool compiles into the program from config/ and assets/.
#pragma once

#include "shell/context.hpp"

namespace korvi::generated {

shell::AppConfig config();
shell::CapabilityTable capabilities();

// The files of assets/, Brotli-compressed.
const shell::AssetTable& assets();

}  // namespace korvi::generated
