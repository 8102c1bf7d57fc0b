// Korvi's panic report: an error record in the log, then the report of the handler it replaced.
#pragma once

namespace korvi {

// Installed first thing in main.
void install_panic_report();

}  // namespace korvi
