// The notes server's HTTP side: listening on the loopback addresses, holding connections by the
// rules of ConnectionTable, checking every request from its headers, routing it, and answering
// from handlers, worker threads and the event stream.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "http/connection_table.hpp"
#include "http/event_hub.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "http/worker_pool.hpp"

namespace korvi_server {

struct ServerOptions {
    std::uint16_t port = 0;  // 0: one the system picks that is free on both addresses
    int listen_backlog = 128;
    ConnectionLimits connections;
    std::size_t max_streams = 256;
    std::chrono::milliseconds stream_comment_interval{20'000};
    unsigned worker_threads = 4;
};

class HttpServer {
  public:
    // Listens on 127.0.0.1 and, where the machine has it, ::1, serving from the thread-default
    // main context of the calling thread. The routes may be added until that loop runs.
    static std::variant<std::unique_ptr<HttpServer>, std::string> start(ServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    bool serves_ipv6() const { return serves_ipv6_; }
    const std::string& ipv6_note() const { return ipv6_note_; }  // why not, when not
    Router& router() { return router_; }
    WorkerPool& workers() { return workers_; }
    EventHub& events() { return events_; }
    ConnectionTable& connections() { return connections_; }
    GMainContext* context() const { return context_; }

  private:
    explicit HttpServer(ServerOptions options);
    static void on_request_started(SoupServer*, SoupServerMessage*, gpointer);
    static void on_request_done(SoupServer*, SoupServerMessage*, gpointer);
    static void on_got_headers(SoupServerMessage*, gpointer);
    static void on_got_chunk(SoupServerMessage*, GBytes*, gpointer);
    static void on_wrote_headers(SoupServerMessage*, gpointer);
    static void on_wrote_body_data(SoupServerMessage*, guint, gpointer);
    static void dispatch(SoupServer*, SoupServerMessage*, const char*, GHashTable*, gpointer);
    void refuse(SoupServerMessage* message, const Response& response);

    ServerOptions options_;
    GMainContext* context_;
    SoupServer* soup_ = nullptr;
    std::uint16_t port_ = 0;
    bool serves_ipv6_ = false;
    std::string ipv6_note_;
    Router router_;
    ConnectionTable connections_;
    WorkerPool workers_;
    EventHub events_;
};

}  // namespace korvi_server
