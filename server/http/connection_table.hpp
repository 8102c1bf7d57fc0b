// Every connection the server holds, and the rules it holds them by: only this user's, only so
// many at once, requests whose headers arrive in time, connections that idle for a while are
// closed, and a connection the client has closed is released at once.
//
// libsoup 3.2 keeps a kept-alive connection whose client closes it between two requests forever:
// when its wait for the next request reads end-of-file before any byte, the message it waits with
// has not "started" (no completion callback), and the end of its I/O disconnects nothing. The
// descriptor stays in CLOSE-WAIT and the connection object stays in the server's list. This table
// watches kept-alive connections itself (before libsoup does), and when the client has gone, or
// the connection idled too long, takes the connection back from libsoup
// (soup_server_message_steal_connection, which disconnects it cleanly) and closes it.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvi_server {

struct ConnectionLimits {
    std::chrono::milliseconds header_timeout{10'000};  // first byte to the end of the headers
    std::chrono::milliseconds idle_timeout{60'000};    // waits between requests; a stalled body
    std::size_t max_connections = 512;
    bool same_user_only = true;
    std::chrono::milliseconds linger{2'000};  // draining a refused request's body before closing
};

class ConnectionTable {
  public:
    ConnectionTable(ConnectionLimits limits, GMainContext* context);
    ~ConnectionTable();
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    // The steps of a request, as libsoup reports them. request_started returns false when the
    // connection is refused (another user, too many): it is then closed without an answer.
    bool request_started(SoupServerMessage* message);
    bool refused(SoupServerMessage* message) const;
    void headers_read(SoupServerMessage* message);  // from here the body must keep coming
    void body_progress(SoupServerMessage* message);
    void handling(SoupServerMessage* message);  // the handler has it: no time limit
    void writing(SoupServerMessage* message);   // the answer goes out: it must keep moving
    void request_done(SoupServerMessage* message);
    // An answer that stays open (an event stream): the client leaving ends it at once.
    void streaming(SoupServerMessage* message);

    // Closes the message's connection without an answer.
    void drop(SoupServerMessage* message);
    // Sends `answer` (a whole HTTP response) on the message's connection in place of libsoup,
    // which never reads the rest of the request; then closes it.
    void answer_and_close(SoupServerMessage* message, std::string answer);

    std::size_t size() const { return open_.size(); }

    struct Connection;
    struct Lingering;

  private:
    Connection* connection_of(SoupServerMessage* message) const;
    std::shared_ptr<Connection> adopt(GSocket* socket);
    void release(Connection& connection);
    void close_silently(Connection& connection);
    void end_lingering(Lingering* lingering);
    bool peer_is_allowed(GSocket* socket) const;

    ConnectionLimits limits_;
    GMainContext* context_;
    std::unordered_map<Connection*, std::shared_ptr<Connection>> open_;
    std::vector<std::unique_ptr<Lingering>> lingering_;
};

}  // namespace korvi_server
