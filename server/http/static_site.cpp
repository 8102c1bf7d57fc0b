/*
 * Registers the catch-all GET route that serves the front end's files, and builds the headers for
 * raw files of the notes folder. Each request defers its reply and resolves the path on a worker
 * thread, because resolving touches the disk. Back on the main loop, the result is either a
 * refusal, turned into an error response, or a file sent with its Content-Type and, for HTML
 * pages, the page policy.
 */
#include "http/static_site.hpp"

#include <string>
#include <variant>

#include "http/http_server.hpp"
#include "http/static_files.hpp"

namespace korvi_server {

// The "sandbox" policy makes the browser treat the document as sandboxed, so scripts in it do not
// run. "no-cache" makes the client revalidate before reusing a copy.
FileOptions raw_file_options(const std::filesystem::path& file) {
    FileOptions options;
    options.content_type = std::string(content_type_for(file));
    options.cache_control = "no-cache";
    options.headers.emplace_back("Content-Security-Policy", "sandbox");
    return options;
}

namespace {

// NotFound breaks to the final return, so every path through the switch, including a value outside
// the enumerators, yields a response.
Response refusal(Refusal refusal) {
    switch (refusal) {
        case Refusal::BadRequest:
            return Response::error(400, "bad-path", "The path is malformed.");
        case Refusal::Forbidden:
            return Response::error(403, "outside", "The path leads outside the served folder.");
        case Refusal::NotFound:
            break;
    }
    return Response::error(404, "not-found", "There is no such file.");
}

}  // namespace

void add_front_end_routes(HttpServer& server, std::optional<std::filesystem::path> root) {
    server.router().add({"GET"}, "/*path", [root](Exchange& exchange) {
        if (!root) {
            exchange.respond(Response::error(404, "not-found", "There are no files to serve."));
            return;
        }
        HttpServer& server = exchange.server();
        // The reply is deferred before the work leaves the main loop. The Reply, the FileRequest
        // and the path are captured by value, so neither callback reaches back into the exchange
        // after this handler has returned. The path stays percent-encoded, as resolve_request_path
        // expects.
        Reply reply = exchange.defer();
        FileRequest request = FileRequest::of(exchange.request());
        std::string path(exchange.request().path());
        // Resolving follows links on disk: a worker's job.
        server.workers().run<std::variant<std::filesystem::path, Refusal>>(
            [root = *root, path] { return resolve_request_path(root, path); },
            [&server, reply, request](std::variant<std::filesystem::path, Refusal> found) mutable {
                if (auto* refused = std::get_if<Refusal>(&found)) {
                    reply.send(refusal(*refused));
                    return;
                }
                const auto& file = std::get<std::filesystem::path>(found);
                FileOptions options;
                options.content_type = std::string(content_type_for(file));
                // The check on the prefix covers both .html and .htm. Other types get no
                // Content-Security-Policy header.
                if (options.content_type.starts_with("text/html")) {
                    options.headers.emplace_back("Content-Security-Policy",
                                                 std::string(kPagePolicy));
                }
                send_file(server, reply, request, file, options);
            });
    });
}

}  // namespace korvi_server
