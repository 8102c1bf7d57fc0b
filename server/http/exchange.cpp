/*
 * Wraps a libsoup server message for route handlers: Request reads method, path, headers and body
 * from it, Exchange answers it once, and Reply carries an answer given later. Exchange::respond
 * and the destructor both go through apply_response, and answered_ lets only the first of them
 * count, so a handler that answers nothing yields a 500 io-error. defer pauses the message and
 * returns a Reply whose shared State holds a reference and a pending flag that the "disconnected"
 * signal clears. respond_from_worker combines defer with the worker pool, and its completion
 * callback sends either the work's Response or a 500 built from a caught exception.
 */
#include "http/exchange.hpp"

#include <cstdio>
#include <exception>

#include "http/http_server.hpp"

namespace korvi_server {

Request::Request(SoupServerMessage* message, Params params, Params query)
    : message_(message), params_(std::move(params)), query_(std::move(query)) {}

std::string_view Request::method() const {
    return soup_server_message_get_method(message_);
}

std::string_view Request::path() const {
    const char* path = g_uri_get_path(soup_server_message_get_uri(message_));
    // A URI without a path gives an empty view.
    return path != nullptr ? path : "";
}

std::optional<std::string_view> Request::header(const char* name) const {
    const char* value =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message_), name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

std::string_view Request::body() const {
    // The body is flattened on the first call and cached in the mutable body_; a null result
    // leaves body_ null, so the next call tries again.
    if (body_ == nullptr) {
        body_ = soup_message_body_flatten(soup_server_message_get_request_body(message_));
        if (body_ == nullptr) return {};
        // The message keeps the flattened body; this view lives as long as the request.
        g_bytes_unref(body_);
    }
    gsize size = 0;
    const void* data = g_bytes_get_data(body_, &size);
    return {static_cast<const char*>(data), size};
}

Outcome<nlohmann::json> Request::json() const {
    // With exceptions off, a parse failure returns a discarded value instead of throwing, so an
    // empty or broken body becomes 400 bad-json.
    auto parsed = nlohmann::json::parse(body(), nullptr, false);
    if (parsed.is_discarded()) {
        return failure(Fault::BadRequest, "bad-json", "The request body is not valid JSON.");
    }
    return parsed;
}

struct Reply::State {
    SoupServerMessage* message;
    bool pending = true;

    // The State takes its own reference so that the message stays valid while any Reply copy
    // lives, and the destructor disconnects the handler before unreffing.
    explicit State(SoupServerMessage* m) : message(SOUP_SERVER_MESSAGE(g_object_ref(m))) {
        g_signal_connect(message, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
                             static_cast<State*>(d)->pending = false;
                         }),
                         this);
    }
    ~State() {
        g_signal_handlers_disconnect_by_data(message, this);
        g_object_unref(message);
    }
};

bool Reply::pending() const {
    return state_->pending;
}

SoupServerMessage* Reply::message() const {
    // Also nullptr after send or take, since both clear pending.
    return state_->pending ? state_->message : nullptr;
}

SoupServerMessage* Reply::take() {
    // take clears pending, so a later send does nothing, while State still keeps its reference to
    // the returned message.
    if (!state_->pending) return nullptr;
    state_->pending = false;
    return state_->message;
}

void Reply::send(Response response) {
    if (!state_->pending) return;
    state_->pending = false;
    apply_response(state_->message, std::move(response));
    // Resumes the message that defer paused.
    soup_server_message_unpause(state_->message);
}

void apply_response(SoupServerMessage* message, Response response) {
    soup_server_message_set_status(message, static_cast<guint>(response.status),
                                   reason_phrase(response.status));
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // These two are set before the response's own headers, so a route that sends Cache-Control:
    // no-cache replaces no-store.
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    // With an empty content_type no body and no Content-Type are added, even if response.body is
    // not empty.
    if (response.content_type.empty()) return;
    // The string is moved onto the heap and owned by the GBytes, whose free function deletes it,
    // so the bytes are not copied again.
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer held) { delete static_cast<std::string*>(held); },
        body);
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    soup_message_body_append_bytes(soup_server_message_get_response_body(message), bytes);
    g_bytes_unref(bytes);
}

Exchange::Exchange(HttpServer& server, SoupServerMessage* message, Request request)
    : server_(server), message_(message), request_(std::move(request)) {}

Exchange::~Exchange() {
    // A handler that returned without answering, deferring or marking the exchange gets a 500.
    if (answered_) return;
    apply_response(message_,
                   Response::error(500, "io-error", "The server could not answer this request."));
}

void Exchange::respond(Response response) {
    if (answered_) return;
    answered_ = true;
    apply_response(message_, std::move(response));
}

Reply Exchange::defer() {
    // Marked answered before the pause so that the destructor does not write a 500 over the answer
    // that comes later.
    answered_ = true;
    soup_server_message_pause(message_);
    return Reply(std::make_shared<Reply::State>(message_));
}

void Exchange::respond_from_worker(std::function<Response()> work) {
    Reply reply = defer();
    // The Reply is copied into the completion callback, so the shared State lives until the answer
    // is sent.
    server_.workers().run<Response>(
        [work = std::move(work)]() -> Response {
            try {
                return work();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "korvi-server: a request failed: %s\n", error.what());
                return Response::error(500, "io-error", error.what());
            }
        },
        [reply](Response response) mutable { reply.send(std::move(response)); });
}

}  // namespace korvi_server
