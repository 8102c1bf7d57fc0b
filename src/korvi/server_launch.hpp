// Starting one korvi-server: the first free loopback port from 13042, and the program with its
// environment. A server that cannot be started is a fatal error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/child_process.hpp"

namespace shell {
class App;
}

namespace korvi {

inline constexpr std::uint16_t kFirstServerPort = 13042;
inline constexpr unsigned kServerPortCount = 100;  // 13042 to 13141

struct PortRange {
    std::uint16_t first = kFirstServerPort;
    unsigned count = kServerPortCount;
};

// Whether a port can be listened on; the real one tries 127.0.0.1, then ::1.
using PortTest = std::function<bool(std::uint16_t)>;

// Opens (and at once closes) a listening socket with SO_REUSEADDR and a backlog of 128 on the
// loopback address of the family.
bool can_listen_on(int family, std::uint16_t port);
bool port_free_on_loopback(std::uint16_t port);

// The first candidate not in use that passes the test; the range's first port when none does.
std::uint16_t choose_port(std::span<const std::uint16_t> in_use, const PortTest& test,
                          PortRange range = {});

// NODE_PATH: the server's folder with "node_modules" appended; "node_modules" for a bare name,
// empty for a path without a parent (empty, or a root).
std::string module_folder(const std::filesystem::path& server);

// FEEDBACK_ENDPOINT: the shell's own value when set and valid UTF-8, else the built-in one.
std::string feedback_endpoint(const std::optional<std::string>& own, std::string_view built_in);

using Variables = std::vector<std::pair<std::string, std::string>>;

// The six variables set on top of the inherited environment, in the order they are applied.
Variables server_environment(std::uint16_t port, std::string_view notes_folder,
                             const std::filesystem::path& dist, const std::filesystem::path& server,
                             std::string_view feedback);

struct LaunchSettings {
    std::string built_in_feedback_endpoint;
    PortTest port_test = port_free_on_loopback;
    PortRange ports;
};

// The built-in endpoint comes from the application's configuration ("feedbackEndpoint").
LaunchSettings launch_settings(const shell::App& app);

struct ServerLaunch {
    shell::ChildProcess process;
    std::uint16_t port;
};

// Must run on the process's main thread: the server is killed when the thread that started it
// ends, which should be when the shell ends.
ServerLaunch spawn_server(const std::filesystem::path& server, const std::filesystem::path& dist,
                          std::string_view notes_folder,
                          std::span<const std::uint16_t> ports_in_use,
                          const LaunchSettings& settings);

}  // namespace korvi
