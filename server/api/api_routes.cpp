#include "api/api_routes.hpp"

#include "api/folder_routes.hpp"
#include "api/note_routes.hpp"
#include "api/report_routes.hpp"
#include "api/search_routes.hpp"
#include "http/http_server.hpp"

namespace korvi_server {

void add_api_routes(HttpServer& server, ApiContext& context) {
    server.router().reserve("/api/*rest");
    add_folder_routes(server, context);
    add_note_routes(server, context);
    add_search_routes(server, context);
    add_report_routes(server, context);
}

EventSink event_sink(HttpServer& server) {
    // The sink holds the server by reference, so it must not be called after the server is gone.
    return [&server](NoteEvent event) {
        server.events().broadcast_from_any_thread(
            Event{std::move(event.name), std::move(event.data)});
    };
}

const char* server_version() {
    return KORVI_VERSION;
}

}  // namespace korvi_server
