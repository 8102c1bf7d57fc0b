/*
 * Keeps a set of long-lived Server-Sent Events answers, each a referenced libsoup message keyed in
 * streams_ with a count of bytes appended but not yet reported written. open turns a request into
 * a chunked stream that does not keep its own history, and starts one shared keep-alive timer on
 * the given main context. broadcast and the timer both go through send, which appends text and
 * unpauses the message, or drops a client whose unsent count passes kMaxUnsent. The server reports
 * written bytes through wrote, and a stream leaves the map when its "disconnected" signal calls
 * forget, which releases the reference taken in open.
 */
#include "http/event_hub.hpp"

#include <vector>

#include "http/connection_table.hpp"
#include "http/exchange.hpp"
#include "http/worker_pool.hpp"

namespace korvi_server {

std::string format_event(const Event& event) {
    // A name cannot hold a line break; the JSON text never does (dump escapes them).
    std::string name = event.name;
    // A raw newline would end the "event:" line early and let the rest be read as another field,
    // so "a\nb" is sent as "ab".
    std::erase_if(name, [](char c) { return c == '\n' || c == '\r'; });
    // dump(-1) writes compact JSON on one line, and the replace handler swaps invalid UTF-8
    // instead of throwing; for name "saved" and data {"id":1} the text is "event: saved\ndata:
    // {\"id\":1}\n\n", the blank line ending the event.
    return "event: " + name +
           "\ndata: " + event.data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n\n";
}

EventHub::EventHub(ConnectionTable& connections, WorkerPool& workers, GMainContext* context,
                   std::size_t max_streams, std::chrono::milliseconds comment_interval)
    : connections_(connections),
      workers_(workers),
      context_(context),
      max_streams_(max_streams),
      comment_interval_(comment_interval) {}

// The handlers are disconnected before each unref so that a later "disconnected" signal cannot
// call forget on a destroyed hub.
EventHub::~EventHub() {
    if (timer_ != nullptr) {
        g_source_destroy(timer_);
        g_source_unref(timer_);
    }
    for (auto& [message, stream] : streams_) {
        g_signal_handlers_disconnect_by_data(message, this);
        g_object_unref(message);
    }
}

void EventHub::open(Exchange& exchange, const Event& hello) {
    // The limit is checked before the message is touched, so the 429 goes out as an ordinary
    // answer; with max_streams_ 0 every open is refused.
    if (streams_.size() >= max_streams_) {
        exchange.respond(Response::error(429, "too-many-streams",
                                         "Too many event streams are open; close another window "
                                         "of this notes folder and try again."));
        return;
    }
    SoupServerMessage* message = exchange.message();
    // Keeps the Exchange destructor from putting a 500 on a message that is now a stream.
    exchange.mark_answered();
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(headers, "Content-Type", "text/event-stream; charset=utf-8");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    // Chunked because the length is unknown; with accumulate off, libsoup frees each chunk once it
    // is written instead of keeping the whole stream in memory.
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);

    // The hub holds its own reference, which forget or the destructor releases.
    streams_.emplace(SOUP_SERVER_MESSAGE(g_object_ref(message)), Stream{});
    g_signal_connect(message, "disconnected",
                     G_CALLBACK(+[](SoupServerMessage* gone, gpointer data) {
                         static_cast<EventHub*>(data)->forget(gone);
                     }),
                     this);
    connections_.streaming(message);
    // The hello goes through send only after the entry exists, since send ignores unknown
    // messages.
    send(message, format_event(hello));
    // One timer serves all streams; comment removes it once the map is empty, and the next open
    // creates a new one.
    if (timer_ == nullptr) {
        timer_ = g_timeout_source_new(static_cast<guint>(comment_interval_.count()));
        g_source_set_callback(timer_, &EventHub::comment, this, nullptr);
        g_source_attach(timer_, context_);
    }
}

// unsent is counted before the check, so with 1,048,000 bytes unsent a 1,000-byte event gives
// 1,049,000 > 1,048,576, and the client is dropped without the text being appended.
void EventHub::send(SoupServerMessage* message, const std::string& text) {
    auto found = streams_.find(message);
    if (found == streams_.end()) return;
    found->second.unsent += text.size();
    if (found->second.unsent > kMaxUnsent) {
        connections_.drop(message);  // forgets it through "disconnected"
        return;
    }
    soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                             text.data(), text.size());
    // Lets libsoup write the newly appended chunk.
    soup_server_message_unpause(message);
}

void EventHub::wrote(SoupServerMessage* message, std::size_t bytes) {
    auto found = streams_.find(message);
    if (found == streams_.end()) return;
    // Clamped so the count cannot wrap below zero: unsent 10 with 25 bytes reported becomes 0.
    found->second.unsent -= std::min(found->second.unsent, bytes);
}

void EventHub::broadcast(const Event& event) {
    const std::string text = format_event(event);
    // The keys are copied first, because a drop can erase map entries and invalidate an iterator
    // over streams_.
    std::vector<SoupServerMessage*> targets;
    targets.reserve(streams_.size());
    for (const auto& [message, stream] : streams_) targets.push_back(message);
    for (auto* message : targets) send(message, text);  // a send may drop a stream
}

void EventHub::broadcast_from_any_thread(Event event) {
    // The event is moved into the task; the hub must outlive it, since only `this` is captured.
    workers_.post([this, event = std::move(event)] { broadcast(event); });
}

// ": keep-alive" begins with a colon, which Server-Sent Events clients ignore, and it counts
// toward unsent like any event; on an empty map the hub drops its reference and clears timer_, and
// returning G_SOURCE_REMOVE ends the source.
gboolean EventHub::comment(gpointer data) {
    auto* hub = static_cast<EventHub*>(data);
    if (hub->streams_.empty()) {
        g_source_unref(hub->timer_);
        hub->timer_ = nullptr;
        return G_SOURCE_REMOVE;
    }
    std::vector<SoupServerMessage*> targets;
    for (const auto& [message, stream] : hub->streams_) targets.push_back(message);
    for (auto* message : targets) hub->send(message, ": keep-alive\n\n");
    return G_SOURCE_CONTINUE;
}

// A message that is not in the map, such as one already forgotten, is ignored; the unref comes
// last because the pointer is the map key and the unref may free it.
void EventHub::forget(SoupServerMessage* message) {
    auto found = streams_.find(message);
    if (found == streams_.end()) return;
    g_signal_handlers_disconnect_by_data(message, this);
    streams_.erase(found);
    g_object_unref(message);
}

}  // namespace korvi_server
