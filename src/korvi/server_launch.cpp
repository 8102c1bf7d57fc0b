/*
 * Starts one korvi-server child process. A port is picked that no other window's server uses and
 * that can be listened on over both loopback families. The child gets a set of environment
 * variables built from the port, the notes folder, the front-end folder, the server's path and the
 * feedback endpoint. Port testing, the port range and the built-in endpoint come in through
 * LaunchSettings, so the choice can be exercised without real sockets. A failure to start the
 * server, or a call made off the main thread, is a panic.
 */
#include "korvi/server_launch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "korvi/display_path.hpp"
#include "korvi/logging.hpp"
#include "korvi/notes_folder.hpp"
#include "shell/app.hpp"
#include "shell/panic.hpp"

namespace korvi {

bool can_listen_on(int family, std::uint16_t port) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int on = 1;
    // SO_REUSEADDR lets a port whose earlier connections are still in TIME_WAIT count as free.
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    if (ok && family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else if (ok) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // listen runs only if every earlier step succeeded, and the socket is closed whatever the
    // outcome.
    ok = ok && ::listen(fd, 128) == 0;
    ::close(fd);
    return ok;
}

bool port_free_on_loopback(std::uint16_t port) {
    return can_listen_on(AF_INET, port) && can_listen_on(AF_INET6, port);
}

std::uint16_t choose_port(std::span<const std::uint16_t> in_use, const PortTest& test,
                          PortRange range) {
    for (unsigned offset = 0; offset < range.count; ++offset) {
        unsigned candidate = range.first + offset;
        // unsigned arithmetic allows candidates above 65535 to be detected and stops the scan
        // there, before a narrowing cast would wrap them.
        if (candidate > 65535) break;
        auto port = static_cast<std::uint16_t>(candidate);
        // Ports already held by other windows' servers are skipped without being tested.
        if (std::ranges::find(in_use, port) != in_use.end()) continue;
        if (test(port)) return port;
    }
    // When no candidate passes, the first port of the range is returned anyway, with the defaults
    // 13042.
    return range.first;
}

std::string module_folder(const std::filesystem::path& server) {
    // Trailing separators do not make a component of their own.
    std::string text = server.native();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    std::filesystem::path trimmed(text);
    // For "/opt/k/server" the parent is "/opt/k", which gives "/opt/k/node_modules". A bare
    // "server" has an empty parent, which gives "node_modules".
    if (!trimmed.has_filename()) return {};  // empty, or a root
    return (trimmed.parent_path() / "node_modules").native();
}

std::string feedback_endpoint(const std::optional<std::string>& own, std::string_view built_in) {
    // A set value that is not valid UTF-8 is replaced by the built-in endpoint, while a set empty
    // value is kept.
    if (own && valid_utf8(*own)) return *own;
    return std::string(built_in);
}

Variables server_environment(std::uint16_t port, std::string_view notes_folder,
                             const std::filesystem::path& dist, const std::filesystem::path& server,
                             std::string_view feedback) {
    return {
        {"PORT", std::to_string(port)},       {"REPO_PATH", std::string(notes_folder)},
        {"NODE_ENV", "production"},           {"DIST_PATH", dist.native()},
        {"NODE_PATH", module_folder(server)}, {"FEEDBACK_ENDPOINT", std::string(feedback)},
    };
}

LaunchSettings launch_settings(const shell::App& app) {
    const auto& settings = app.config().app_settings;
    auto endpoint = settings.find("feedbackEndpoint");
    if (endpoint == settings.end()) {
        // A configuration without this key cannot start any server, so the panic happens before
        // any launch.
        shell::panic::panic("the configuration has no feedbackEndpoint setting");
    }
    LaunchSettings launch;
    launch.built_in_feedback_endpoint = endpoint->second;
    return launch;
}

ServerLaunch spawn_server(const std::filesystem::path& server, const std::filesystem::path& dist,
                          std::string_view notes_folder,
                          std::span<const std::uint16_t> ports_in_use,
                          const LaunchSettings& settings) {
    // The thread ID equals the process ID only on the process's main thread.
    if (::syscall(SYS_gettid) != ::getpid()) {
        shell::panic::panic("korvi-server must be started from the main thread");
    }
    const std::uint16_t port = choose_port(ports_in_use, settings.port_test, settings.ports);
    // The endpoint is read from the shell's own environment on every launch.
    const std::string feedback = feedback_endpoint(process_environment()("FEEDBACK_ENDPOINT"),
                                                   settings.built_in_feedback_endpoint);

    shell::SpawnRequest request;
    request.program = server.native();
    request.env = server_environment(port, notes_folder, dist, server, feedback);
    request.die_with_parent = true;
    // The child is started with the request's program path and environment, and die_with_parent is
    // set.
    auto started = shell::ChildProcess::spawn(request);
    if (!started) {
        // The path is shown lossily so that the message stays text even for a non-UTF-8 path.
        shell::panic::panic(fmt::format("Failed to start korvi-server sidecar at {}: {}",
                                        display(server), started.error()));
    }
    KORVI_LOG_INFO("Started server on port {} for {}", port, notes_folder);
    return ServerLaunch{std::move(started.value()), port};
}

}  // namespace korvi
