// Every window after the first: a unique label, a server entry (a fresh server, or the port of a
// running one), the window on the embedded front end, and the probe that later moves its page to
// the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/config.hpp"
#include "shell/result.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace korvi {

class AppState;

using EpochMilliseconds = unsigned __int128;

// Whole seconds × 1000 plus the nanosecond part ÷ 1,000,000; times before the epoch count as 0.
EpochMilliseconds epoch_milliseconds(std::chrono::system_clock::time_point when);
EpochMilliseconds system_milliseconds();

// "korvi-" followed by the count in plain decimal.
std::string window_label(EpochMilliseconds milliseconds);

using EpochClock = std::function<EpochMilliseconds()>;
using LabelTaken = std::function<bool(const std::string&)>;

// The label for the clock's present millisecond. While that label is taken (two windows made in
// the same millisecond), waits for the next millisecond and reads the clock again.
std::string unique_window_label(const EpochClock& clock, const LabelTaken& taken);

// Title "Korvi", inner size 1280 × 800, minimum 800 × 500, first page index.html of the
// application scheme; not centred, everything else as for any new window.
shell::WindowConfig new_window_config(std::string label);

using BuildWindow = std::function<shell::Result<std::shared_ptr<shell::Window>>(
    shell::App&, const shell::WindowConfig&)>;
shell::Result<std::shared_ptr<shell::Window>> build_window(shell::App& app,
                                                           const shell::WindowConfig& config);

// What the factory reaches outside itself, replaceable in tests.
struct FactorySeams {
    EpochClock clock = system_milliseconds;
    BuildWindow build = build_window;
};

// Main thread only. With a port to share, the window uses the server already on that port;
// otherwise a server is launched on the notes folder (the default notes folder when none is
// given). A window that cannot be built leaves nothing behind: its entry is removed and the server
// launched for it is stopped.
shell::Status create_new_window_inner(shell::App& app, AppState& state,
                                      std::optional<std::string> notes_folder,
                                      std::optional<std::uint16_t> port_to_share,
                                      const FactorySeams& seams = {});

// A window with a server of its own on the default notes folder.
shell::Status open_new_window(shell::App& app, AppState& state);

}  // namespace korvi
