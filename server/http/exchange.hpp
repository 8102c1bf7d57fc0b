// One request and its answer, as a route's handler sees them.
#pragma once

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/outcome.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace korvi_server {

class HttpServer;

class Request {
  public:
    Request(SoupServerMessage* message, Params params, Params query);
    std::string_view method() const;
    std::string_view path() const;  // as sent: percent-encoded
    // The pattern's parameters, still percent-encoded.
    const Params& params() const { return params_; }
    const Params& query() const { return query_; }  // decoded
    std::optional<std::string_view> header(const char* name) const;
    std::string_view body() const;
    // The body as JSON; 400 bad-json when it is not.
    Outcome<nlohmann::json> json() const;

  private:
    SoupServerMessage* message_;
    Params params_;
    Params query_;
    mutable GBytes* body_ = nullptr;
    friend class Exchange;
};

// An answer to give later, from the main loop. Copies share one answer; only the first send
// counts. Once the client has gone, sending does nothing.
class Reply {
  public:
    bool pending() const;
    void send(Response response);
    SoupServerMessage* message() const;  // nullptr once not pending
    // Ends the reply without an answer of its own: the caller writes the message itself (a file
    // sent in pieces). nullptr when the client has gone.
    SoupServerMessage* take();

    struct State;
    explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

  private:
    std::shared_ptr<State> state_;
};

class Exchange {
  public:
    Exchange(HttpServer& server, SoupServerMessage* message, Request request);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    const Request& request() const { return request_; }
    HttpServer& server() { return server_; }

    // Answers now.
    void respond(Response response);
    // Answers later: the request waits (other requests go on) until the reply is sent.
    Reply defer();
    // Runs work on a worker thread and answers with what it returns. `work` must not touch this
    // exchange or the request: copy what it needs.
    void respond_from_worker(std::function<Response()> work);

    // For the server's own answers that write the message themselves (streams, files).
    SoupServerMessage* message() const { return message_; }
    void mark_answered() { answered_ = true; }

  private:
    HttpServer& server_;
    SoupServerMessage* message_;
    Request request_;
    bool answered_ = false;
};

// Puts a response on a message (status, headers, body) with the headers every answer carries.
void apply_response(SoupServerMessage* message, Response response);

}  // namespace korvi_server
