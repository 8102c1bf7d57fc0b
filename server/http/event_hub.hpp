// Server-Sent Events: open streams, an event for all of them, a comment line now and then so that
// nothing between closes a quiet stream, and a bound on how many are open.
#pragma once

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace korvi_server {

class ConnectionTable;
class Exchange;
class WorkerPool;

struct Event {
    std::string name;
    nlohmann::json data;
};

// "event: <name>\ndata: <one-line JSON>\n\n".
std::string format_event(const Event& event);

class EventHub {
  public:
    // A client that has not read this much of its stream is dropped.
    static constexpr std::size_t kMaxUnsent = 1024 * 1024;

    EventHub(ConnectionTable& connections, WorkerPool& workers, GMainContext* context,
             std::size_t max_streams, std::chrono::milliseconds comment_interval);
    ~EventHub();
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // Answers the request with a stream that starts with `hello`, or 429 too-many-streams.
    void open(Exchange& exchange, const Event& hello);
    // Sends the event to every open stream (main loop).
    void broadcast(const Event& event);
    // The same, from any thread.
    void broadcast_from_any_thread(Event event);
    std::size_t size() const { return streams_.size(); }

    // What the server tells the hub about a stream's message.
    void wrote(SoupServerMessage* message, std::size_t bytes);

  private:
    struct Stream {
        std::size_t unsent = 0;
    };
    void send(SoupServerMessage* message, const std::string& text);
    void forget(SoupServerMessage* message);
    static gboolean comment(gpointer data);

    ConnectionTable& connections_;
    WorkerPool& workers_;
    GMainContext* context_;
    std::size_t max_streams_;
    std::chrono::milliseconds comment_interval_;
    std::unordered_map<SoupServerMessage*, Stream> streams_;
    GSource* timer_ = nullptr;
};

}  // namespace korvi_server
