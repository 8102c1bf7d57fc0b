// The routes over the notes folder's files: notes, raw files, attachments, folders, moves, the
// trash and snapshots.
#include <glib.h>

#include "api/note_routes.hpp"
#include "api/route_support.hpp"
#include "http/http_server.hpp"
#include "http/static_site.hpp"
#include "store/note_path.hpp"
#include "store/trash.hpp"

namespace korvi_server {

namespace {

// A base64 text decoded, strictly: only the alphabet, padding at the end, line breaks allowed.
std::optional<std::string> decode_base64(const std::string& text) {
    // Skips line breaks and spaces, refuses any character outside the base64 alphabet, and gathers
    // the rest in `clean` for the structural checks below.
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == ' ') continue;
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!alphabet) return std::nullopt;
        clean.push_back(c);
    }
    // From the first '=' on only '=' may follow, and at most two: "QQ==" passes, while "Q=Q=" and
    // "Q===" are refused.
    const auto padding = clean.find('=');
    if (padding != std::string::npos &&
        (clean.find_first_not_of('=', padding) != std::string::npos ||
         clean.size() - padding > 2)) {
        return std::nullopt;
    }
    // The length must be a multiple of four, so an unpadded "QQ" is refused.
    if (clean.size() % 4 != 0) return std::nullopt;
    // An empty text decodes to an empty string without calling GLib.
    if (clean.empty()) return std::string();
    gsize length = 0;
    // GLib decodes over clean's own buffer, so the bytes are copied into a new string before clean
    // goes out of scope.
    guchar* bytes = g_base64_decode_inplace(clean.data(), &length);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Whether the outcome is a refusal, which then becomes the answer.
template <class T>
bool failed(const Outcome<T>& outcome, Response& answer) {
    // Lets a handler stop at the first bad field with a single if, while the lambda still returns
    // one Response type on every path.
    if (outcome) return false;
    answer = refusal(outcome.failure());
    return true;
}

void add_note_routes_to(Router& router, ApiContext& context) {
    router.add({"GET"}, "/api/notes", [&context](Exchange& exchange) {
        with_workspace(exchange, context, [](Workspace& notes) {
            auto listing = notes.list();
            if (!listing) return refusal(listing.failure());
            return Response::json(200, listing_json(*listing));
        });
    });

    // "path" is required, "text" is optional and becomes an empty note when missing, and "unique"
    // is passed on to create; success answers 201 with the note's ETag.
    router.add({"POST"}, "/api/notes", [&context](Exchange& exchange) {
        std::string body(exchange.request().body());
        with_workspace(exchange, context, [body = std::move(body)](Workspace& notes) {
            Response answer;
            auto json = json_object(body);
            if (failed(json, answer)) return answer;
            auto path = string_field(*json, "path", true);
            if (failed(path, answer)) return answer;
            auto text = string_field(*json, "text", false);
            if (failed(text, answer)) return answer;
            auto unique = bool_field(*json, "unique", false);
            if (failed(unique, answer)) return answer;
            auto note = notes.create(**path, text->value_or(""), *unique);
            if (!note) return refusal(note.failure());
            return note_response(201, *note);
        });
    });

    router.add({"GET"}, "/api/notes/*path", [&context](Exchange& exchange) {
        // A bad route path is answered at once with respond, without any workspace work being
        // scheduled.
        auto path = route_path(exchange.request());
        if (!path) return exchange.respond(refusal(path.failure()));
        with_workspace(exchange, context, [path = *path](Workspace& notes) {
            auto note = notes.read(path);
            if (!note) return refusal(note.failure());
            return note_response(200, *note);
        });
    });

    router.add({"PUT"}, "/api/notes/*path", [&context](Exchange& exchange) {
        const Request& request = exchange.request();
        auto path = route_path(request);
        if (!path) return exchange.respond(refusal(path.failure()));
        // If-Match is read before the body: "*" or a malformed value is refused right here, and a
        // missing header, which if_match_tag accepts, is refused with 428 just below because a
        // save must name its base version.
        auto tag = if_match_tag(request.header("If-Match"));
        if (!tag) return exchange.respond(refusal(tag.failure()));
        if (!*tag) {
            return exchange.respond(Response::error(
                428, "if-match-required",
                "A save must name the version it was based on (If-Match: \"<tag>\")."));
        }
        std::string body(request.body());
        with_workspace(exchange, context,
                       [path = *path, tag = **tag, body = std::move(body)](Workspace& notes) {
                           Response answer;
                           auto json = json_object(body);
                           if (failed(json, answer)) return answer;
                           auto text = string_field(*json, "text", true);
                           if (failed(text, answer)) return answer;
                           // saved_response answers a Stale refusal with the note as it is now.
                           return saved_response(notes.save(path, **text, tag));
                       });
    });

    // Unlike PUT, a missing If-Match is accepted here: `expected` then stays empty when passed to
    // remove.
    router.add({"DELETE"}, "/api/files/*path", [&context](Exchange& exchange) {
        const Request& request = exchange.request();
        auto path = route_path(request);
        if (!path) return exchange.respond(refusal(path.failure()));
        auto tag = if_match_tag(request.header("If-Match"));
        if (!tag) return exchange.respond(refusal(tag.failure()));
        // `tag` is the optional itself here, and `expected` views the lambda's own copy, which
        // outlives the remove call.
        with_workspace(exchange, context, [path = *path, tag = *tag](Workspace& notes) {
            std::optional<std::string_view> expected;
            if (tag) expected = *tag;
            auto removed = notes.remove(path, expected);
            if (removed.outcome) {
                return Response::json(200, {{"trashed", trash_item_json(*removed.outcome)}});
            }
            // Same shape as saved_response's Stale answer, built inline because remove yields a
            // TrashItem rather than a Saved.
            if (removed.outcome.failure().fault != Fault::Stale) {
                return refusal(removed.outcome.failure());
            }
            nlohmann::json current = nullptr;
            if (removed.current) {
                current = {{"text", removed.current->text},
                           {"tag", removed.current->tag},
                           {"mtime", removed.current->mtime_ms}};
            }
            return Response::error(removed.outcome.failure(), {{"current", current}});
        });
    });

    router.add({"POST"}, "/api/move", [&context](Exchange& exchange) {
        std::string body(exchange.request().body());
        with_workspace(exchange, context, [body = std::move(body)](Workspace& notes) {
            Response answer;
            auto json = json_object(body);
            if (failed(json, answer)) return answer;
            auto from = string_field(*json, "from", true);
            if (failed(from, answer)) return answer;
            auto to = string_field(*json, "to", true);
            if (failed(to, answer)) return answer;
            auto report = notes.move(**from, **to);
            if (!report) return refusal(report.failure());
            return Response::json(200, move_json(*report));
        });
    });

    // This route alone passes its own body limit, kAttachmentBodyLimit, as a route option.
    router.add(
        {"POST"}, "/api/attachments",
        [&context](Exchange& exchange) {
            std::string body(exchange.request().body());
            with_workspace(exchange, context, [body = std::move(body)](Workspace& notes) {
                Response answer;
                auto json = json_object(body);
                if (failed(json, answer)) return answer;
                // "near" is optional; "name" and "data" are required, and "data" must be base64.
                auto near = string_field(*json, "near", false);
                if (failed(near, answer)) return answer;
                auto name = string_field(*json, "name", true);
                if (failed(name, answer)) return answer;
                auto data = string_field(*json, "data", true);
                if (failed(data, answer)) return answer;
                auto bytes = decode_base64(**data);
                if (!bytes) {
                    // Any decode failure, whether a bad character, misplaced padding or a wrong
                    // length, gives this one answer.
                    return Response::error(400, "bad-request", "\"data\" is not base64.");
                }
                std::optional<std::string_view> beside;
                // `beside` views the string held inside `near`, which lives until store_attachment
                // returns.
                if (*near) beside = **near;
                auto stored = notes.store_attachment(beside, **name, *bytes);
                if (!stored) return refusal(stored.failure());
                // Answers 201 with the stored path, the link text and the size of the decoded
                // bytes.
                return Response::json(
                    201, {{"path", stored->path}, {"link", stored->link}, {"size", stored->size}});
            });
        },
        RouteOptions{kAttachmentBodyLimit});

    router.add({"POST"}, "/api/folders", [&context](Exchange& exchange) {
        std::string body(exchange.request().body());
        with_workspace(exchange, context, [body = std::move(body)](Workspace& notes) {
            Response answer;
            auto json = json_object(body);
            if (failed(json, answer)) return answer;
            auto path = string_field(*json, "path", true);
            if (failed(path, answer)) return answer;
            auto made = notes.make_folder(**path);
            if (!made) return refusal(made.failure());
            // Answers 201 with the path that make_folder returned.
            return Response::json(201, {{"path", *made}});
        });
    });

    router.add({"DELETE"}, "/api/folders/*path", [&context](Exchange& exchange) {
        auto path = route_path(exchange.request());
        if (!path) return exchange.respond(refusal(path.failure()));
        with_workspace(exchange, context, [path = *path](Workspace& notes) {
            auto removed = notes.remove_folder(path);
            if (!removed) return refusal(removed.failure());
            // Answers with the path that remove_folder returned.
            return Response::json(200, {{"path", *removed}});
        });
    });
}

void add_raw_file_route(Router& router, ApiContext& context) {
    // The bytes of any file of the notes folder, sent in pieces.
    router.add({"GET"}, "/files/*path", [&context](Exchange& exchange) {
        auto path = route_path(exchange.request());
        if (!path) return exchange.respond(refusal(path.failure()));
        HttpServer& server = exchange.server();
        // The reply is deferred because the file is located on a worker and then sent by
        // send_file, not returned as one Response.
        Reply reply = exchange.defer();
        // The request's file details are taken now and copied into the callback.
        FileRequest request = FileRequest::of(exchange.request());
        // The folder is read on the main loop and copied into the worker, which opens its own
        // NotesRoot from it, so a later switch does not change which folder this request reads.
        std::string folder = context.notes.current()->folder();
        server.workers().run<Outcome<std::string>>(
            [folder, path = *path]() -> Outcome<std::string> {
                auto root = NotesRoot::open(folder);
                if (!root) return root.failure();
                auto at = root->locate(path);
                if (!at) return at.failure();
                // A missing entry and a dangling one both answer not-found.
                if (!at->exists || at->dangling) {
                    return failure(Fault::NotFound, "not-found", path + " does not exist.");
                }
                if (at->is_folder) {
                    return failure(Fault::Conflict, "is-folder", path + " is a folder.");
                }
                // The located entry's `real` path is what send_file is handed.
                return at->real;
            },
            [&server, reply, request](Outcome<std::string> file) mutable {
                if (!file) return reply.send(refusal(file.failure()));
                // raw_file_options is chosen from that same path.
                send_file(server, reply, request, *file, raw_file_options(*file));
            });
    });
}

void add_trash_routes(Router& router, ApiContext& context) {
    router.add({"GET"}, "/api/trash", [&context](Exchange& exchange) {
        with_workspace(exchange, context, [](Workspace& notes) {
            auto items = notes.trash_list();
            if (!items) return refusal(items.failure());
            nlohmann::json list = nlohmann::json::array();
            for (const auto& item : *items) list.push_back(trash_item_json(item));
            return Response::json(200, {{"items", list}});
        });
    });

    router.add({"GET"}, "/api/trash/:id", [&context](Exchange& exchange) {
        // A missing id becomes an empty string, which is passed to the workspace as it is.
        std::string id(exchange.request().params().get("id").value_or(""));
        with_workspace(exchange, context, [id](Workspace& notes) {
            auto entry = notes.trash_read(id);
            if (!entry) return refusal(entry.failure());
            nlohmann::json answer = trash_item_json(entry->item);
            // "text" is added only when the trash entry has one.
            if (entry->text) answer["text"] = *entry->text;
            return Response::json(200, answer);
        });
    });

    router.add({"POST"}, "/api/trash/:id/restore", [&context](Exchange& exchange) {
        std::string id(exchange.request().params().get("id").value_or(""));
        with_workspace(exchange, context, [id](Workspace& notes) {
            auto restored = notes.trash_restore(id);
            if (!restored) return refusal(restored.failure());
            // "renamed" is sent beside the path the item was restored to.
            return Response::json(200, {{"path", restored->path}, {"renamed", restored->renamed}});
        });
    });

    router.add({"DELETE"}, "/api/trash/:id", [&context](Exchange& exchange) {
        std::string id(exchange.request().params().get("id").value_or(""));
        with_workspace(exchange, context, [id](Workspace& notes) {
            Status purged = notes.trash_purge(id);
            if (!purged) return refusal(purged.failure());
            // A purge answers with the id it was given.
            return Response::json(200, {{"id", id}});
        });
    });
}

void add_snapshot_routes(Router& router, ApiContext& context) {
    router.add({"GET"}, "/api/snapshots/*path", [&context](Exchange& exchange) {
        auto path = route_path(exchange.request());
        if (!path) return exchange.respond(refusal(path.failure()));
        std::optional<std::string> id;
        // An "id" in the query asks for that one snapshot's text; without it the route lists the
        // note's snapshots.
        if (auto given = exchange.request().query().get("id")) id = std::string(*given);
        with_workspace(exchange, context, [path = *path, id](Workspace& notes) {
            if (id) {
                auto snapshot = notes.snapshot(path, *id);
                if (!snapshot) return refusal(snapshot.failure());
                return Response::json(200, snapshot_json(*snapshot));
            }
            auto list = notes.snapshots(path);
            if (!list) return refusal(list.failure());
            return Response::json(200, snapshots_json(*list));
        });
    });

    router.add({"POST"}, "/api/snapshots/*path", [&context](Exchange& exchange) {
        const Request& request = exchange.request();
        auto path = route_path(request);
        if (!path) return exchange.respond(refusal(path.failure()));
        // Same If-Match rule as the PUT route: restoring needs the note's current version, and a
        // missing header is refused with 428 just below.
        auto tag = if_match_tag(request.header("If-Match"));
        if (!tag) return exchange.respond(refusal(tag.failure()));
        if (!*tag) {
            return exchange.respond(Response::error(
                428, "if-match-required",
                "Restoring a snapshot must name the note's current version (If-Match)."));
        }
        std::string body(request.body());
        with_workspace(exchange, context,
                       [path = *path, tag = **tag, body = std::move(body)](Workspace& notes) {
                           Response answer;
                           auto json = json_object(body);
                           if (failed(json, answer)) return answer;
                           // The snapshot to restore is named by the "restore" field, and its
                           // answer has the same shape as a save's.
                           auto id = string_field(*json, "restore", true);
                           if (failed(id, answer)) return answer;
                           return saved_response(notes.restore_snapshot(path, **id, tag));
                       });
    });
}

}  // namespace

// Registers the four groups in turn on the server's one router.
void add_note_routes(HttpServer& server, ApiContext& context) {
    add_note_routes_to(server.router(), context);
    add_raw_file_route(server.router(), context);
    add_trash_routes(server.router(), context);
    add_snapshot_routes(server.router(), context);
}

}  // namespace korvi_server
