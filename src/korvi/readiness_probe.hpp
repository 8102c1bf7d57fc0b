// The readiness probe: a window shows the embedded front end until its server accepts connections
// on 127.0.0.1, then its page is sent to http://localhost:<port>. Waits are timers on the task
// runner, so a waiting probe holds no thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/result.hpp"
#include "shell/tasks.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace korvi {

struct ProbeTiming {
    std::chrono::milliseconds interval{500};  // before each attempt, and before navigating
    int max_attempts = 60;
};

// A plain blocking connect to 127.0.0.1:port, closed at once.
bool accepts_connections(std::uint16_t port);

std::string navigation_script(std::uint16_t port);

// How the probe reaches the page: evaluate the script, then report the outcome (possibly later).
using Navigate = std::function<void(const std::string& script, std::function<void(shell::Status)>)>;
using Connect = std::function<bool(std::uint16_t)>;

shell::Task probe_then_navigate(shell::TaskRunner& runner, std::uint16_t port, Navigate navigate,
                                ProbeTiming timing = {}, Connect connect = accepts_connections);

// The window's page is asked to navigate on the main loop.
shell::Task connect_window_to_server(std::shared_ptr<shell::Window> window, std::uint16_t port);

// Starts the probe as a detached task on the application's task runner.
void start_readiness_probe(shell::App& app, std::shared_ptr<shell::Window> window,
                           std::uint16_t port);

}  // namespace korvi
