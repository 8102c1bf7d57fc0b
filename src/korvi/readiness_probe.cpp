/*
 * Waits until a window's server accepts connections, then has the window's page navigate to it.
 * Each attempt sleeps on the task runner before trying a loopback connect. After the first success
 * the probe waits once more and then evaluates the navigation script on the main loop. When every
 * attempt fails, the probe forces navigation anyway. Connect and Navigate are parameters, so the
 * loop can run without sockets or windows.
 */
#include "korvi/readiness_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "korvi/logging.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace korvi {

bool accepts_connections(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Success means a listener accepted; a refused or failed connect gives false. The descriptor
    // is closed in both cases.
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::string navigation_script(std::uint16_t port) {
    return fmt::format("window.location.replace('http://localhost:{}')", port);
}

shell::Task probe_then_navigate(shell::TaskRunner& runner, std::uint16_t port, Navigate navigate,
                                ProbeTiming timing, Connect connect) {
    const std::string script = navigation_script(port);
    // With the defaults, 60 attempts of 500 ms each allow about 30 seconds before navigation is
    // forced.
    for (int attempt = 1; attempt <= timing.max_attempts; ++attempt) {
        co_await runner.sleep(timing.interval);
        // attempt counts from 1, so a server that is ready at the first poll is logged "after 1
        // polls".
        if (!connect(port)) continue;
        KORVI_LOG_INFO("Server ready on port {} after {} polls, navigating...", port, attempt);
        // One more interval passes between a successful connect and navigation.
        co_await runner.sleep(timing.interval);
        shell::Status outcome = co_await runner.on_main<shell::Status>(
            [&](std::function<void(shell::Status)> done) { navigate(script, std::move(done)); });
        KORVI_LOG_INFO("Navigation eval result: {}",
                       outcome ? std::string("Ok(())") : fmt::format("Err({})", outcome.error()));
        co_return;
    }
    KORVI_LOG_INFO("Server timeout on port {}, forcing navigation", port);
    // Forced navigation is posted to the main loop, and its outcome is ignored.
    shell::invoke_on_main([navigate, script] { navigate(script, [](shell::Status) {}); });
}

shell::Task connect_window_to_server(std::shared_ptr<shell::Window> window, std::uint16_t port) {
    // The lambda owns a shared_ptr to the window, which keeps the window object alive for as long
    // as the probe task exists.
    return probe_then_navigate(
        window->app().tasks(), port,
        [window](const std::string& script, std::function<void(shell::Status)> done) {
            window->evaluate_script(script, std::move(done));
        });
}

void start_readiness_probe(shell::App& app, std::shared_ptr<shell::Window> window,
                           std::uint16_t port) {
    app.tasks().spawn(connect_window_to_server(std::move(window), port));
}

}  // namespace korvi
