// korvi-desktop: GTK windows showing the Korvi notes application served by korvi-server.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "korvi/app_state.hpp"
#include "korvi/context.hpp"
#include "korvi/menu.hpp"
#include "korvi/page_commands.hpp"
#include "korvi/panic_report.hpp"
#include "korvi/setup.hpp"
#include "korvi/window_events.hpp"
#include "shell/app.hpp"
#include "shell/large_stack_thread.hpp"
#include "shell/log_plugin.hpp"
#include "shell/panic.hpp"
#include "shell/shell_plugin.hpp"

namespace {

// 8 MiB, the size named in the panic message below.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Generates the context on a separate thread with a large stack and returns it only after that run
// has finished, because the lambda writes into this local by reference.
shell::Context build_context() {
    shell::Context context;
    auto outcome = shell::run_on_large_stack("korvi-context", kContextStack,
                                             [&] { context = korvi::generate_context(); });
    if (outcome.start_error) {
        // A thread that could not be started goes through the panic hook.
        shell::panic::panic("unable to create thread with 8MiB stack: " + *outcome.start_error);
    }
    if (outcome.failure) {
        // A failure inside generation prints directly to stderr and exits with 101, without the
        // panic hook.
        std::fprintf(stderr, "the generated context failed during creation: %s\n",
                     outcome.failure->c_str());
        std::exit(101);
    }
    return context;
}

[[noreturn]] void run() {
    // Everything the application needs is registered on the builder first, and build() then
    // consumes the context.
    shell::AppBuilder builder;
    builder.plugin(std::make_shared<shell::LogPlugin>(shell::LogPlugin::Options{"korvi"}));
    builder.plugin(std::make_shared<shell::ShellPlugin>());
    builder.manage(std::make_shared<korvi::AppState>());
    builder.menu(korvi::build_menu);
    builder.on_menu_event(korvi::on_menu_event);
    builder.setup(korvi::setup_first_window);
    builder.on_window_event(korvi::on_window_event);
    builder.invoke_handler(korvi::handle_page_command);

    auto app = builder.build(build_context());
    if (!app) shell::panic::panic("Error while running Korvi: " + app.error());
    app.value()->run();
}

}  // namespace

int main() {
    korvi::install_panic_report();
    shell::panic::guard(run);
    // Reached only if the guard returns instead of running the application, and uses the same exit
    // status 101 as a failed context.
    return 101;  // run() does not return
}
