/*
 * Creates windows after the first. Each window gets a label "korvi-<milliseconds since the epoch>"
 * that is unique among live windows and registry entries. The window either shares a given server
 * port or gets a new server, and the label is recorded in AppState before the window is built so
 * that a failed build can remove it. The clock and the window builder are injectable through
 * FactorySeams.
 */
#include "korvi/window_factory.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "korvi/app_state.hpp"
#include "korvi/logging.hpp"
#include "korvi/notes_folder.hpp"
#include "korvi/readiness_probe.hpp"
#include "korvi/server_launch.hpp"
#include "shell/app.hpp"

namespace korvi {

EpochMilliseconds epoch_milliseconds(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since = when.time_since_epoch();
    // Times before the epoch clamp to 0.
    if (since < nanoseconds::zero()) return 0;
    const auto whole = duration_cast<seconds>(since);
    const auto nanos = duration_cast<nanoseconds>(since - whole);
    // Whole seconds and the sub-second part are converted separately, with the sub-second part
    // truncated; 1.5009 s gives 1000 + 500 = 1500.
    return static_cast<EpochMilliseconds>(whole.count()) * 1000 +
           static_cast<EpochMilliseconds>(nanos.count() / 1'000'000);
}

EpochMilliseconds system_milliseconds() {
    return epoch_milliseconds(std::chrono::system_clock::now());
}

std::string window_label(EpochMilliseconds milliseconds) {
    std::string digits;
    // The do-while emits "0" for zero. Digits come out least significant first and are reversed
    // afterwards, so 1700 gives "korvi-1700".
    do {
        digits += static_cast<char>('0' + static_cast<int>(milliseconds % 10));
        milliseconds /= 10;
    } while (milliseconds != 0);
    std::ranges::reverse(digits);
    return "korvi-" + digits;
}

std::string unique_window_label(const EpochClock& clock, const LabelTaken& taken) {
    std::string label = window_label(clock());
    // Retries every 100 microseconds until the clock reaches a millisecond whose label is free,
    // which limits this loop to one new label per millisecond.
    while (taken(label)) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        label = window_label(clock());
    }
    return label;
}

shell::WindowConfig new_window_config(std::string label) {
    shell::WindowConfig config;
    config.label = std::move(label);
    config.url = "index.html";
    config.title = "Korvi";
    config.inner_size = {1280, 800};
    config.min_inner_size = shell::Size{800, 500};
    config.center = false;
    return config;
}

shell::Result<std::shared_ptr<shell::Window>> build_window(shell::App& app,
                                                           const shell::WindowConfig& config) {
    return app.create_window(config);
}

shell::Status create_new_window_inner(shell::App& app, AppState& state,
                                      std::optional<std::string> notes_folder,
                                      std::optional<std::uint16_t> port_to_share,
                                      const FactorySeams& seams) {
    // A label already in use would replace a live window's entry, and its build would fail.
    const std::string label = unique_window_label(seams.clock, [&](const std::string& candidate) {
        return app.window(candidate) != nullptr || state.port_of(candidate).has_value();
    });

    std::uint16_t port = 0;
    if (port_to_share) {
        port = *port_to_share;
        KORVI_LOG_INFO("Reusing server on port {} for new window", port);
        // A shared server is recorded without a process of its own, so only the window that
        // started it holds the child.
        state.record(label, std::nullopt, port);
    } else {
        const std::string folder = notes_folder ? *notes_folder : default_notes_folder();
        // The ports are copied out first, so the new server avoids ports that existing windows
        // hold.
        const std::vector<std::uint16_t> in_use = state.ports_in_use();
        // The registry is not locked while the server starts.
        auto launched = spawn_server(state.paths().server, state.paths().dist, folder, in_use,
                                     launch_settings(app));
        port = launched.port;
        state.record(label, std::move(launched.process), port);
    }

    // The label is already in the registry at this point, which means a concurrent call treats it
    // as taken.
    auto built = seams.build(app, new_window_config(label));
    if (!built) {
        // Removing the label on failure leaves no registry entry for a window that does not exist.
        state.discard(label);
        return shell::Error{built.error()};
    }
    start_readiness_probe(app, std::move(built.value()), port);
    return shell::success();
}

shell::Status open_new_window(shell::App& app, AppState& state) {
    return create_new_window_inner(app, state, std::nullopt, std::nullopt);
}

}  // namespace korvi
