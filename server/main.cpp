// korvi-server: the notes server. Serves the Korvi front end and the notes API over HTTP on the
// loopback addresses, at the port the desktop shell chose, for the notes folder REPO_PATH.
#include <glib.h>
#include <malloc.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "api/api_routes.hpp"
#include "core/settings.hpp"
#include "desktop/chooser_setup.hpp"
#include "desktop/folder_chooser.hpp"
#include "desktop/problem_reporter.hpp"
#include "desktop/recent_folders.hpp"
#include "desktop/user_folders.hpp"
#include "http/http_server.hpp"
#include "http/static_site.hpp"
#include "notes/notes.hpp"

namespace {

using namespace korvi_server;

// Every line of standard output, from any thread, whole.
void say(const std::string& line) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::printf("korvi-server: %s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void fail(int status, const std::string& reason) {
    std::fprintf(stderr, "korvi-server: cannot start: %s\n", reason.c_str());
    std::exit(status);
}

std::optional<std::filesystem::path> served_folder(const std::string& dist) {
    if (dist.empty()) {
        say("DIST_PATH is empty; there are no front-end files to serve");
        return std::nullopt;
    }
    std::error_code error;
    auto root = std::filesystem::canonical(dist, error);
    if (error || !std::filesystem::is_directory(root, error)) {
        say(fmt::format("DIST_PATH {} is not a folder; there are no front-end files to serve",
                        dist));
        return std::nullopt;
    }
    return root;
}

// The search index of a notes folder, in the per-user cache folder (or, without one, the
// system's temporary folder: the index is only a cache).
std::filesystem::path index_file(const std::optional<std::filesystem::path>& cache,
                                 const std::string& folder) {
    std::filesystem::path below = cache.value_or(std::filesystem::temp_directory_path() /
                                                 ("korvi-cache-" + std::to_string(getuid())));
    auto file = index_database(below, folder.empty() ? "/" : folder);
    return file ? *file : below / "index" / "unnamed.sqlite";
}

}  // namespace

int main() {
    // Large blocks (the search index's merge buffers, a note's text) are mapped and unmapped on
    // their own: glibc's moving threshold would otherwise keep them in the heap after the first
    // large search, and an idle server would hold tens of MiB it no longer uses.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);

    // What the desktop shell said.
    auto read = read_settings([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    });
    if (auto* reason = std::get_if<std::string>(&read)) fail(2, *reason);
    const auto& settings = std::get<Settings>(read);

    // This user's folders: the data folder (recent folders, report outbox, the shell's log) and
    // the cache folder (search indexes).
    const UserEnvironment user = UserEnvironment::from_process();
    const auto data = data_folder(user);
    const auto cache = cache_folder(user);
    const auto home = home_folder(user);
    const std::filesystem::path data_or_temp = data.value_or(
        std::filesystem::temp_directory_path() / ("korvi-data-" + std::to_string(getuid())));

    // Listening first: the shell waits for the port.
    ServerOptions options;
    options.port = settings.port;
    auto started = HttpServer::start(options);
    if (auto* reason = std::get_if<std::string>(&started)) fail(1, *reason);
    HttpServer& server = *std::get<std::unique_ptr<HttpServer>>(started);
    if (!server.serves_ipv6()) say("serving on 127.0.0.1 only: " + server.ipv6_note());

    // The notes folder: watched, listed and indexed in the background from here on.
    RecentFolders recent(data_or_temp / "recent-folders.json");
    Notes notes(NotesOptions{
        [cache](const std::string& folder) { return index_file(cache, folder); },
        [&recent](const std::string& folder) {
            if (Status kept = recent.remember(folder); !kept) {
                say("could not remember the recent folder: " + kept.failure().message);
            }
        },
        event_sink(server),
        say,
    });
    notes.open(settings.repo_path);
    const auto workspace = notes.current();
    const FolderState state = workspace->state();
    say(fmt::format("notes folder {}: {}",
                    workspace->folder().empty() ? "(none)" : workspace->folder(),
                    state.ready() ? std::string("ready") : state.message));
    say(workspace->watch_mode() == "inotify"
            ? "watching the notes folder with inotify"
            : "watching the notes folder by polling: " + workspace->watch_reason());

    // Problem reports and the folder dialog.
    ProblemReporter reporter(ReportDelivery{settings.feedback_endpoint, data_or_temp / "outbox"});
    FolderChooser chooser(chooser_setup_from_process());

    // The routes: the API, then the front end's files for every other path.
    ApiContext context{notes, reporter, chooser, recent, home.value_or("/"), data_or_temp};
    add_api_routes(server, context);
    add_front_end_routes(server, served_folder(settings.dist_path));
    say(fmt::format("serving {} at http://localhost:{}",
                    settings.dist_path.empty() ? "(no front end)" : settings.dist_path,
                    static_cast<unsigned>(server.port())));

    // Reports people sent while the report service could not be reached: now, and every
    // 10 minutes.
    auto flush = [&reporter] {
        reporter.flush_outbox([](FlushResult result) {
            if (result.sent > 0 || !result.reason.empty()) {
                say(fmt::format("problem reports: {} sent from the outbox, {} waiting{}",
                                result.sent, result.kept,
                                result.reason.empty() ? "" : " (" + result.reason + ")"));
            }
        });
    };
    flush();
    g_timeout_add_seconds(
        10 * 60,
        [](gpointer again) -> gboolean {
            (*static_cast<decltype(flush)*>(again))();
            return G_SOURCE_CONTINUE;
        },
        &flush);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
