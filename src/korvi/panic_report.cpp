/*
 * Chains a panic hook that writes an error record to the log before calling the hook it replaced,
 * then installs the terminate handler so that uncaught exceptions also go through the panic path.
 */
#include "korvi/panic_report.hpp"

#include <fmt/format.h>

#include "shell/log.hpp"
#include "shell/panic.hpp"

namespace korvi {

void install_panic_report() {
    // The previous hook is taken and captured by value, so it still runs after the log record,
    // even when Error records are disabled.
    shell::panic::Hook previous = shell::panic::take_hook();
    shell::panic::set_hook([previous](const shell::panic::Info& info) {
        if (shell::log::enabled(shell::log::Level::Error)) {
            const auto& where = info.location;
            shell::log::emit(shell::log::Level::Error, "korvi_desktop",
                             fmt::format("PANIC at {}:{}:{}: {}", where.file, where.line,
                                         where.column, info.message()));
        }
        previous(info);
    });
    shell::panic::install_terminate_handler();
}

}  // namespace korvi
