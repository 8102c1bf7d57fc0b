/*
 * Runs once at startup for the window labelled "main". It locates the server program and the
 * front-end folder and stores both in AppState for later windows. It then creates the default
 * notes folder, starts the first server and records it under "main", and attaches a readiness
 * probe to the main window.
 */
#include "korvi/setup.hpp"

#include <filesystem>

#include "korvi/app_state.hpp"
#include "korvi/display_path.hpp"
#include "korvi/logging.hpp"
#include "korvi/notes_folder.hpp"
#include "korvi/readiness_probe.hpp"
#include "korvi/server_launch.hpp"
#include "korvi/sidecar_location.hpp"
#include "shell/app.hpp"
#include "shell/panic.hpp"

namespace korvi {

void setup_first_window(shell::App& app) {
    std::filesystem::path server = find_sidecar(app);
    std::filesystem::path dist;
    // When the resource folder is unavailable, dist stays empty and an empty DIST_PATH is passed
    // to the server.
    if (auto resources = app.resource_folder()) dist = resources.value() / "dist";
    KORVI_LOG_INFO("Sidecar: {}", display(server));
    KORVI_LOG_INFO("Dist: {}", display(dist));

    auto state = app.state<AppState>();
    // The stored paths are read back through the state, so this server and every later one use the
    // same values.
    state->set_paths(server, dist);

    const Environment env = process_environment();
    // The default folder is created even when REPO_PATH supplies the first window's folder.
    create_notes_folder(default_notes_folder(env));
    const std::string notes = first_window_notes_folder(env);

    auto launched =
        spawn_server(state->paths().server, state->paths().dist, notes, {}, launch_settings(app));
    const std::uint16_t port = launched.port;
    // The server is recorded before the window is looked up.
    state->record("main", std::move(launched.process), port);

    auto window = app.window("main");
    // The main window must already exist from the configuration by the time setup runs.
    if (!window) shell::panic::panic("the main window is missing");
    start_readiness_probe(app, std::move(window), port);
}

}  // namespace korvi
