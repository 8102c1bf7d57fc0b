// Every route of the JSON API (server/API.md) and the event stream, bound to the notes part and
// the desktop part. Handlers run on the main loop and only read the request: file and index work
// goes to the worker pool, dialogs and reports run asynchronously on the main loop.
#pragma once

#include <filesystem>
#include <string>

#include "desktop/folder_chooser.hpp"
#include "desktop/problem_reporter.hpp"
#include "desktop/recent_folders.hpp"
#include "notes/notes.hpp"

namespace korvi_server {

class HttpServer;

struct ApiContext {
    Notes& notes;
    ProblemReporter& reporter;
    FolderChooser& chooser;
    RecentFolders& recent;
    std::filesystem::path home;         // where the folder picker starts
    std::filesystem::path data_folder;  // the shell's log is below it
};

// Adds the routes; `context` must outlive the server.
void add_api_routes(HttpServer& server, ApiContext& context);

// Sends every event of the notes part to the server's open event streams.
EventSink event_sink(HttpServer& server);

// The version this server reports.
const char* server_version();

}  // namespace korvi_server
