/*
 * Registers the read-only routes that query across notes. Each handler first checks what it takes
 * from the request on the calling thread and answers 400 at once on bad input. Only then does it
 * use with_workspace to run the Workspace query on a worker. A failed Outcome becomes a refusal,
 * and a good one becomes 200 JSON.
 */
#include "api/search_routes.hpp"

#include "api/route_support.hpp"
#include "http/http_server.hpp"
#include "store/note_path.hpp"

namespace korvi_server {

void add_search_routes(HttpServer& server, ApiContext& context) {
    Router& router = server.router();

    router.add({"GET"}, "/api/links/*path", [&context](Exchange& exchange) {
        auto path = route_path(exchange.request());
        if (!path) return exchange.respond(refusal(path.failure()));
        with_workspace(exchange, context, [path = *path](Workspace& notes) {
            auto links = notes.links(path);
            if (!links) return refusal(links.failure());
            // The links answer is flagged as possibly incomplete whenever index_progress().state
            // is anything but "ready".
            return Response::json(200, links_json(*links, notes.index_progress().state != "ready"));
        });
    });

    router.add({"GET"}, "/api/resolve", [&context](Exchange& exchange) {
        const Params& query = exchange.request().query();
        std::string link(query.get("link").value_or(""));
        std::string from(query.get("from").value_or(""));
        // kind defaults to "wiki"; an empty link is refused before kind is looked at.
        std::string kind(query.get("kind").value_or("wiki"));
        if (link.empty()) {
            return exchange.respond(
                Response::error(400, "bad-request", "Name the link to resolve (?link=)."));
        }
        if (kind != "wiki" && kind != "markdown") {
            return exchange.respond(
                Response::error(400, "bad-request", "kind must be \"wiki\" or \"markdown\"."));
        }
        const LinkKind link_kind = kind == "wiki" ? LinkKind::Wiki : LinkKind::Markdown;
        // When neither '#' nor '|' appears, find_first_of gives npos and substr keeps the whole
        // link. "Plan#Risks" becomes "Plan", while "#Risks" becomes an empty link that still goes
        // on to resolve, because the emptiness check already ran.
        if (link_kind == LinkKind::Wiki) {
            // [[Plan#Risks]] and [[Plan|label]] lead where [[Plan]] does.
            link = link.substr(0, link.find_first_of("#|"));
        }
        with_workspace(exchange, context, [link, from, link_kind](Workspace& notes) {
            auto resolved = notes.resolve(link_kind, link, from);
            if (!resolved) return refusal(resolved.failure());
            // "path" is always in the answer and stays null when nothing resolved; "create"
            // appears only when resolve supplies one.
            nlohmann::json answer = {{"path", nullptr}};
            if (resolved->path) answer["path"] = *resolved->path;
            if (resolved->create) answer["create"] = *resolved->create;
            return Response::json(200, answer);
        });
    });

    router.add({"GET"}, "/api/tags", [&context](Exchange& exchange) {
        with_workspace(exchange, context, [](Workspace& notes) {
            auto tags = notes.tags();
            if (!tags) return refusal(tags.failure());
            return Response::json(200, tags_json(*tags));
        });
    });

    router.add({"GET"}, "/api/search", [&context](Exchange& exchange) {
        const Request& request = exchange.request();
        SearchRequest search;
        search.query = std::string(request.query().get("q").value_or(""));
        search.folder = std::string(request.query().get("folder").value_or(""));
        // Every tag= in the query is kept, so ?tag=a&tag=b searches with both tags.
        for (auto tag : request.query().all("tag")) search.tags.emplace_back(tag);
        // limit defaults to 50 and may be 0. offset defaults to 0 and tops out at 1,000,000, so a
        // page beyond that answers 400.
        auto limit = int_param(request, "limit", 50, 0, 500);
        if (!limit) return exchange.respond(refusal(limit.failure()));
        auto offset = int_param(request, "offset", 0, 0, 1'000'000);
        if (!offset) return exchange.respond(refusal(offset.failure()));
        search.limit = *limit;
        search.offset = *offset;
        // The folder is checked only to refuse a bad one early; the search keeps the text as it
        // came.
        if (!search.folder.empty()) {
            auto folder = check_path(search.folder);
            if (!folder) return exchange.respond(refusal(folder.failure()));
        }
        with_workspace(exchange, context, [search](Workspace& notes) {
            auto found = notes.search(search);
            if (!found) return refusal(found.failure());
            return Response::json(200, search_json(*found));
        });
    });

    router.add({"GET"}, "/api/titles", [&context](Exchange& exchange) {
        const Request& request = exchange.request();
        std::string typed(request.query().get("q").value_or(""));
        // Unlike search, titles asks for at least one match: limit runs from 1 to 200 and defaults
        // to 20.
        auto limit = int_param(request, "limit", 20, 1, 200);
        if (!limit) return exchange.respond(refusal(limit.failure()));
        with_workspace(exchange, context, [typed, limit = *limit](Workspace& notes) {
            // limit is at least 1 here, so the conversion to size_t keeps its value.
            auto matches = notes.titles(typed, static_cast<std::size_t>(limit));
            if (!matches) return refusal(matches.failure());
            return Response::json(200, titles_json(*matches));
        });
    });
}

}  // namespace korvi_server
