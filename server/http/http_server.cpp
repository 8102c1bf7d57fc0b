/*
 * Runs a libsoup server on loopback sockets and owns the connection table, worker pool and event
 * hub, all bound to the thread-default main context. start binds the listeners, creates the
 * SoupServer with raw paths and connects the server-level signals; each new message then gets
 * handlers that report its progress to the ConnectionTable. on_got_headers checks host, route,
 * method, origin, content type, declared length and query before any body is read, and stores an
 * Admitted record on the message when all pass, while a failure is answered and the connection
 * closed through refuse. on_got_chunk enforces the body limit on bytes as they arrive; dispatch
 * runs the route's handler inside an Exchange and drops any message without an Admitted record.
 */
#include "http/http_server.hpp"

#include <exception>

#include "http/exchange.hpp"
#include "http/listen_socket.hpp"
#include "http/request_checks.hpp"
#include "http/response.hpp"

namespace korvi_server {

namespace {

// What the checks on a request's headers found, kept for its handler.
struct Admitted {
    const Route* route = nullptr;
    Params params;
    Params query;
    // Body bytes counted so far, checked against the route's body_limit.
    std::size_t received = 0;
};

GQuark admitted_quark() {
    // The quark is looked up once; the function-local static is initialized only on first use.
    static const GQuark quark = g_quark_from_static_string("korvi-server-admitted");
    return quark;
}

// Null for a message that on_got_headers did not admit.
Admitted* admitted(SoupServerMessage* message) {
    return static_cast<Admitted*>(g_object_get_qdata(G_OBJECT(message), admitted_quark()));
}

std::optional<std::string_view> header(SoupServerMessage* message, const char* name) {
    const char* value =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

// Takes a reference to the thread-default context, released in the destructor, and binds the
// connections, workers and event hub to it.
HttpServer::HttpServer(ServerOptions options)
    : options_(options),
      context_(g_main_context_ref_thread_default()),
      connections_(options.connections, context_),
      workers_(options.worker_threads, context_),
      events_(connections_, workers_, context_, options.max_streams,
              options.stream_comment_interval) {}

std::variant<std::unique_ptr<HttpServer>, std::string> HttpServer::start(ServerOptions options) {
    // Listening comes first, so a failed bind returns its reason before any HttpServer exists.
    auto listened = listen_on_loopback(options.port, options.listen_backlog);
    if (auto* reason = std::get_if<std::string>(&listened)) return *reason;
    auto listeners = std::get<LoopbackListeners>(listened);

    std::unique_ptr<HttpServer> server(new HttpServer(options));
    server->port_ = listeners.port;
    server->serves_ipv6_ = listeners.ipv6 != nullptr;
    server->ipv6_note_ = listeners.ipv6_note;
    // raw-paths: note paths reach the routes percent-encoded, so that an encoded '/' stays one.
    server->soup_ = soup_server_new("server-header", "korvi-server ", "raw-paths", TRUE, nullptr);
    std::string failed;
    // After a failure the remaining socket is not listened on, but each socket's reference is
    // given up either way.
    for (GSocket* socket : {listeners.ipv4, listeners.ipv6}) {
        if (socket == nullptr) continue;
        GError* error = nullptr;
        if (failed.empty() &&
            !soup_server_listen_socket(server->soup_, socket,
                                       static_cast<SoupServerListenOptions>(0), &error)) {
            failed = std::string("cannot listen: ") + error->message;
            g_error_free(error);
        }
        g_object_unref(socket);
    }
    // Returning the error destroys the server through the unique_ptr.
    if (!failed.empty()) return failed;

    HttpServer* self = server.get();
    g_signal_connect(self->soup_, "request-started", G_CALLBACK(on_request_started), self);
    // Finished and aborted requests both end in on_request_done, so the table learns of each end
    // once.
    g_signal_connect(self->soup_, "request-finished", G_CALLBACK(on_request_done), self);
    g_signal_connect(self->soup_, "request-aborted", G_CALLBACK(on_request_done), self);
    // A null path registers the handler for every path.
    soup_server_add_handler(self->soup_, nullptr, dispatch, self, nullptr);
    return server;
}

HttpServer::~HttpServer() {
    if (soup_ != nullptr) {
        // The server's own handlers go first; members such as events_ are destroyed only after
        // this body, so the hub is still alive when the disconnections reach its streams.
        g_signal_handlers_disconnect_by_data(soup_, this);
        soup_server_disconnect(soup_);  // every connection reports itself gone
        g_object_unref(soup_);
    }
    g_main_context_unref(context_);
}

void HttpServer::on_request_started(SoupServer*, SoupServerMessage* message, gpointer data) {
    auto* self = static_cast<HttpServer*>(data);
    self->connections_.request_started(message);
    // Every message gets these handlers with the server as data, before any of its headers are
    // read.
    g_signal_connect(message, "got-headers", G_CALLBACK(on_got_headers), self);
    g_signal_connect(message, "got-chunk", G_CALLBACK(on_got_chunk), self);
    g_signal_connect(message, "wrote-headers", G_CALLBACK(on_wrote_headers), self);
    g_signal_connect(message, "wrote-body-data", G_CALLBACK(on_wrote_body_data), self);
}

void HttpServer::refuse(SoupServerMessage* message, const Response& response) {
    // The serialized answer is written to the connection directly and the connection is closed.
    connections_.answer_and_close(message, serialize_final_response(response));
}

// Everything that can be refused from the headers is refused here, before libsoup reads any of
// the body; the refusal is answered on the connection directly and the connection closed.
void HttpServer::on_got_headers(SoupServerMessage* message, gpointer data) {
    auto* self = static_cast<HttpServer*>(data);
    // A message already refused is dropped instead of checked again.
    if (self->connections_.refused(message)) return self->connections_.drop(message);
    self->connections_.headers_read(message);
    if (soup_server_message_get_status(message) != 0) return;  // libsoup answers it

    if (!is_own_host(header(message, "Host"), self->port_)) {
        return self->refuse(message, Response::error(421, "bad-host",
                                                     "This request is not addressed to the "
                                                     "Korvi server on this computer."));
    }
    GUri* uri = soup_server_message_get_uri(message);
    const char* path = g_uri_get_path(uri);
    const std::string_view method = soup_server_message_get_method(message);
    // Because of raw-paths, the route lookup sees the path still percent-encoded.
    auto lookup = self->router_.find(method, path != nullptr ? path : "");
    if (lookup.kind == RouteLookup::Kind::NoRoute) {
        return self->refuse(message, Response::error(404, "no-route", "There is no such route."));
    }
    if (lookup.kind == RouteLookup::Kind::BadMethod) {
        return self->refuse(message, Response::error(405, "bad-method",
                                                     std::string(method) + " is not allowed here.")
                                         .header("Allow", lookup.allow));
    }
    // Only changing methods need a matching Origin and a JSON Content-Type; other methods skip
    // both checks.
    if (is_changing_method(method)) {
        if (!is_own_origin(header(message, "Origin"), self->port_)) {
            return self->refuse(message,
                                Response::error(403, "bad-origin",
                                                "Changes are accepted from Korvi's own pages "
                                                "only."));
        }
        if (!is_json_media_type(header(message, "Content-Type"))) {
            return self->refuse(message, Response::error(415, "not-json",
                                                         "The request body must be JSON "
                                                         "(Content-Type: application/json)."));
        }
    }
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    const std::size_t limit = lookup.route->options.body_limit;
    // Only a declared length can be checked here: with limit 1,048,576 and Content-Length
    // 2,000,000 the 413 goes out before any body byte is read, and other bodies are counted in
    // on_got_chunk.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) > limit) {
        return self->refuse(message,
                            Response::error(413, "too-large", "The request body is over its limit.",
                                            {{"limit", limit}}));
    }
    const char* raw_query = g_uri_get_query(uri);
    // A request without a query string is parsed as an empty one.
    auto query = parse_query(raw_query != nullptr ? raw_query : "");
    if (!query) {
        return self->refuse(message,
                            Response::error(400, "bad-query", "The query string is malformed."));
    }
    // The full variant deletes the Admitted record when the message is finalized or the data is
    // replaced.
    g_object_set_qdata_full(G_OBJECT(message), admitted_quark(),
                            new Admitted{lookup.route, std::move(lookup.params), std::move(*query)},
                            [](gpointer held) { delete static_cast<Admitted*>(held); });
}

// A body without a declared length is counted as it comes and cut off at the limit.
void HttpServer::on_got_chunk(SoupServerMessage* message, GBytes* chunk, gpointer data) {
    auto* self = static_cast<HttpServer*>(data);
    self->connections_.body_progress(message);
    Admitted* state = admitted(message);
    // A message that was never admitted has no limit to count against.
    if (state == nullptr) return;
    state->received += g_bytes_get_size(chunk);
    const std::size_t limit = state->route->options.body_limit;
    // The limit itself is allowed: with limit 10, chunks of 6 and 5 reach 11 and are refused.
    if (state->received > limit) {
        self->refuse(message,
                     Response::error(413, "too-large", "The request body is over its limit.",
                                     {{"limit", limit}}));
    }
}

void HttpServer::on_wrote_headers(SoupServerMessage* message, gpointer data) {
    static_cast<HttpServer*>(data)->connections_.writing(message);
}

void HttpServer::on_wrote_body_data(SoupServerMessage* message, guint size, gpointer data) {
    auto* self = static_cast<HttpServer*>(data);
    self->connections_.body_progress(message);
    // Every write is also reported to the hub, which ignores messages that are not streams.
    self->events_.wrote(message, size);
}

void HttpServer::on_request_done(SoupServer*, SoupServerMessage* message, gpointer data) {
    static_cast<HttpServer*>(data)->connections_.request_done(message);
}

void HttpServer::dispatch(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                          gpointer data) {
    auto* self = static_cast<HttpServer*>(data);
    Admitted* state = admitted(message);
    if (state == nullptr) {  // never admitted: not answered by any route
        self->connections_.drop(message);
        return;
    }
    self->connections_.handling(message);
    // Request copies the params and query; the Exchange lives on the stack, so a handler that
    // neither answers nor defers gets the destructor's 500.
    Exchange exchange(*self, message, Request(message, state->params, state->query));
    try {
        state->route->handler(exchange);
    } catch (const std::exception& error) {
        // respond does nothing if the handler had already answered or deferred before throwing.
        exchange.respond(Response::error(500, "io-error", error.what()));
    }
}

}  // namespace korvi_server
