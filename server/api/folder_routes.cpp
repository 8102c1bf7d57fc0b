/*
 * Registers the routes about the notes folder itself and builds the status object they share.
 * /api/status reads the workspace through with_workspace, while /api/events builds its hello event
 * from the state the workspace last recorded instead of reading the disk. Browsing and switching
 * by path run on worker threads through respond_from_worker. The chooser route defers its reply,
 * waits for the desktop dialog's callback, then has the worker pool switch folders before sending
 * the deferred reply. Both switching routes answer through switched_response, so they share one
 * shape and differ only in the "chosen" flag.
 */
#include "api/folder_routes.hpp"

#include <variant>

#include "api/route_support.hpp"
#include "desktop/folder_browse.hpp"
#include "http/http_server.hpp"
#include "store/note_text.hpp"

namespace korvi_server {

namespace {

// The last path component, e.g. "/home/a/Notes" gives "Notes"; with a trailing slash, as in
// "/home/a/", the component is empty and the whole folder string is returned instead.
std::string folder_name(const std::string& folder) {
    auto slash = folder.find_last_of('/');
    std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    return name.empty() ? folder : name;
}

// "message" is added only when the state is not ready, and "watchReason" only when the reason is
// non-empty.
nlohmann::json status_json(Workspace& notes, const FolderState& state) {
    nlohmann::json status = {
        {"folder", notes.folder()}, {"name", folder_name(notes.folder())}, {"state", state.code()}};
    if (!state.ready()) status["message"] = state.message;
    status["index"] = index_json(notes.index_progress());
    status["watch"] = notes.watch_mode();
    if (std::string reason = notes.watch_reason(); !reason.empty()) {
        status["watchReason"] = reason;
    }
    return status;
}

// `chooser` adds "chosen": true, which tells a dialog-made switch apart from a switch by path; a
// cancelled dialog answers "chosen": false elsewhere.
Response switched_response(const Outcome<Switched>& switched, bool chooser) {
    if (!switched) return refusal(switched.failure());
    nlohmann::json answer = {{"folder", switched->folder}, {"state", switched->state}};
    if (chooser) answer["chosen"] = true;
    return Response::json(200, answer);
}

}  // namespace

void add_folder_routes(HttpServer& server, ApiContext& context) {
    Router& router = server.router();

    router.add({"GET"}, "/api/status", [&context](Exchange& exchange) {
        with_workspace(exchange, context, [](Workspace& notes) {
            nlohmann::json status = status_json(notes, notes.state());
            status["version"] = server_version();
            // The size limits are sent with each status so the client knows them before it
            // uploads.
            status["limits"] = {{"note", kMaxNoteBytes},
                                {"attachment", kMaxAttachmentBytes},
                                {"body", kDefaultBodyLimit}};
            return Response::json(200, status);
        });
    });

    router.add({"GET"}, "/api/events", [&context](Exchange& exchange) {
        // The state as last seen by the workspace: the main loop does not look at the disk.
        std::shared_ptr<Workspace> notes = context.notes.current();
        exchange.server().events().open(exchange,
                                        Event{"hello", status_json(*notes, notes->last_state())});
    });

    router.add({"GET"}, "/api/folder/browse", [&context](Exchange& exchange) {
        // The query value is copied into a string so the worker lambda owns it instead of viewing
        // the request.
        std::optional<std::string> path;
        if (auto given = exchange.request().query().get("path")) path = std::string(*given);
        exchange.respond_from_worker([&context, path] {
            auto listing = browse_folder(path, context.home);
            if (!listing) return refusal(listing.failure());
            std::vector<std::string> recent;
            // A failure to read the recent folders is not an error: the list is just sent empty.
            if (auto folders = context.recent.list()) {
                for (const RecentFolder& folder : *folders) recent.push_back(folder.path);
            }
            return Response::json(200, browse_answer(*listing, recent));
        });
    });

    router.add({"POST"}, "/api/folder", [&context](Exchange& exchange) {
        // The body is copied before the work moves to a worker, and the lambda takes that copy by
        // move.
        std::string body(exchange.request().body());
        exchange.respond_from_worker([&context, body = std::move(body)] {
            auto json = json_object(body);
            if (!json) return refusal(json.failure());
            auto path = string_field(*json, "path", true);
            if (!path) return refusal(path.failure());
            auto create = bool_field(*json, "create", false);
            if (!create) return refusal(create.failure());
            return switched_response(context.notes.switch_to(**path, *create), false);
        });
    });

    router.add({"POST"}, "/api/folder/choose", [&context](Exchange& exchange) {
        HttpServer& server = exchange.server();
        // The reply is deferred so the handler can return while the dialog is open; the callback
        // keeps its own copy of it and is mutable so that copy can be sent.
        Reply reply = exchange.defer();
        // The dialog starts in the folder of the current workspace.
        const std::string start = context.notes.current()->folder();
        context.chooser.choose(
            start, nullptr, [&context, &server, reply](const ChooserResult& result) mutable {
                // The result is one of three kinds: a chosen folder is switched to on the worker
                // pool, a cancel answers 200 with "chosen": false, and anything else is taken as
                // ChooserUnavailable and answered 503 with its reason.
                if (const auto* chosen = std::get_if<FolderChosen>(&result)) {
                    server.workers().run<Response>(
                        [&context, folder = chosen->path] {
                            return switched_response(context.notes.switch_to(folder, false), true);
                        },
                        [reply](Response answer) mutable { reply.send(std::move(answer)); });
                } else if (std::holds_alternative<ChooserCancelled>(result)) {
                    reply.send(Response::json(200, {{"chosen", false}}));
                } else {
                    const auto& unavailable = std::get<ChooserUnavailable>(result);
                    reply.send(Response::error(503, "no-dialog",
                                               "No folder dialog can be shown here (" +
                                                   unavailable.reason +
                                                   "); choose a folder from the list instead."));
                }
            });
    });
}

}  // namespace korvi_server
