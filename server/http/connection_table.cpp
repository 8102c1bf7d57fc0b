/*
 * Tracks each libsoup connection from its first request to its release and enforces
 * ConnectionLimits around libsoup. Each Connection is owned by a shared_ptr in open_ and is found
 * from its socket and from each message through GObject qdata. The server reports request steps in
 * libsoup's order: request_started, headers_read, body_progress, handling, writing, streaming,
 * request_done. Each step moves the state and resets the timer or the watch. Closing goes through
 * take_back, whose disconnected signal reaches release, which erases the entry. Refused requests
 * answered through answer_and_close become a Lingering, owned by lingering_ until it finishes.
 */
#include "http/connection_table.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "http/peer_user.hpp"

namespace korvi_server {

namespace {

// One quark keys two things: the socket's raw Connection pointer and the message's heap-held
// shared_ptr.
GQuark connection_quark() {
    static const GQuark quark = g_quark_from_static_string("korvi-server-connection");
    return quark;
}

// g_source_destroy detaches a source that is still attached, and the unref drops the reference
// held since its creation. Setting the pointer to null makes a repeated call do nothing.
void destroy_source(GSource*& source) {
    if (source == nullptr) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

// A source that has just run its callback for the last time.
void forget_source(GSource*& source) {
    // There is no destroy here: returning G_SOURCE_REMOVE detaches the source, so only the
    // creation reference is dropped.
    g_source_unref(source);
    source = nullptr;
}

}  // namespace

// Reading: waiting for or reading a request, timed. Handling: with the handler, untimed. Writing:
// the answer goes out, timed. Idle: kept alive between requests, watched and timed. Waiting: bytes
// of the next request arrived, but libsoup has not reported it started.
enum class ConnectionState { Reading, Handling, Writing, Idle, Waiting };

struct ConnectionTable::Connection {
    ConnectionTable* table = nullptr;
    GSocket* socket = nullptr;             // held while open
    SoupServerMessage* message = nullptr;  // the request in progress or the last one answered
    ConnectionState state = ConnectionState::Reading;
    // Set once in adopt. request_started then answers false for every request on this connection.
    bool refused = false;
    // Set by streaming and cleared by request_done. It decides whether an end of file during an
    // answer closes the connection.
    bool streaming = false;
    // Set by release or the table's destructor. Every step method returns early once it is set.
    bool closed = false;
    GSource* timer = nullptr;
    GSource* watch = nullptr;   // the client's side of the socket, while libsoup does not read it
    GSource* settle = nullptr;  // after an answer: does the connection stay open?

    // A strong reference from open_, kept across a callback: without it, a release erasing the
    // entry would free this object while its own code still runs. It is null once the connection
    // is released.
    std::shared_ptr<Connection> hold() {
        auto found = table->open_.find(this);
        return found == table->open_.end() ? nullptr : found->second;
    }

    // Replaces any running timer, so each call restarts the count from zero.
    void start_timer(std::chrono::milliseconds after) {
        destroy_source(timer);
        timer = g_timeout_source_new(static_cast<guint>(after.count()));
        g_source_set_callback(timer, &Connection::timer_fired, this, nullptr);
        g_source_attach(timer, table->context_);
    }

    // At a higher priority than libsoup's reading: an end of file is seen here first, never by
    // libsoup's wait for the next request.
    void start_watch() {
        // There is one watch at a time, so a call while one is attached does nothing.
        if (watch != nullptr) return;
        watch = g_socket_create_source(
            socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
        g_source_set_priority(watch, G_PRIORITY_HIGH);
        g_source_set_callback(watch, G_SOURCE_FUNC(&Connection::watch_fired), this, nullptr);
        g_source_attach(watch, table->context_);
    }

    void stop_sources() {
        destroy_source(timer);
        destroy_source(watch);
        destroy_source(settle);
    }

    // The timer is stopped in Handling. The state check keeps a late firing from closing a
    // connection whose handler is still working.
    static gboolean timer_fired(gpointer data) {
        auto* self = static_cast<Connection*>(data);
        auto keep = self->hold();
        // Forgotten first, so that release, reached through close_silently, finds the timer null
        // and does not unref it a second time.
        forget_source(self->timer);
        if (self->state != ConnectionState::Handling) self->table->close_silently(*self);
        return G_SOURCE_REMOVE;
    }

    static gboolean watch_fired(GSocket* socket, GIOCondition, gpointer data) {
        auto* self = static_cast<Connection*>(data);
        auto keep = self->hold();
        char byte = 0;
        // MSG_PEEK looks at one byte without taking it, so a real request stays for libsoup to
        // read. MSG_DONTWAIT keeps a spurious wake-up from blocking.
        const ssize_t got = ::recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return G_SOURCE_CONTINUE;
        }
        if (got > 0) {
            // The next request, or one sent ahead: libsoup reads it and reports it started. The
            // idle time-out stays until then.
            forget_source(self->watch);
            // Only Idle becomes Waiting. The idle timer keeps running until request_started
            // replaces it with the header time-out.
            if (self->state == ConnectionState::Idle) self->state = ConnectionState::Waiting;
            return G_SOURCE_REMOVE;
        }
        // End of file or a reset. A client that only shut its sending side still reads an
        // ordinary answer; an event stream's client has gone.
        const bool answering =
            self->state == ConnectionState::Handling || self->state == ConnectionState::Writing;
        if (answering && !self->streaming) {
            forget_source(self->watch);
            return G_SOURCE_REMOVE;
        }
        // Reached by Reading, Idle and Waiting connections, and by a streaming answer whose client
        // left.
        self->table->close_silently(*self);
        return G_SOURCE_REMOVE;
    }

    // Runs in the first idle slot after request_done, at high priority. By then libsoup has either
    // kept the connection or disconnected it.
    static gboolean settled(gpointer data) {
        auto* self = static_cast<Connection*>(data);
        forget_source(self->settle);
        // Disconnected by libsoup (not kept alive): released already, or about to be.
        if (self->closed || soup_server_message_get_socket(self->message) == nullptr) {
            return G_SOURCE_REMOVE;
        }
        // A kept-alive connection: the watch catches the client closing, and the timer bounds the
        // gap before the next request.
        self->state = ConnectionState::Idle;
        self->start_watch();
        self->start_timer(self->table->limits_.idle_timeout);
        return G_SOURCE_REMOVE;
    }
};

// A refused request's answer is sent, then what the client still sends is read and thrown away
// for a moment before closing: closing a socket with unread input resets the connection, and
// the client could lose the answer.
struct ConnectionTable::Lingering {
    ConnectionTable* table = nullptr;
    GIOStream* stream = nullptr;
    GSocket* socket = nullptr;
    std::string answer;
    std::size_t sent = 0;
    GSource* io = nullptr;
    GSource* deadline = nullptr;

    // The sources are destroyed first, so no callback runs on a freed object. The object owns one
    // reference each to stream and socket, both taken in answer_and_close.
    ~Lingering() {
        destroy_source(io);
        destroy_source(deadline);
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
        g_object_unref(socket);
    }

    // The deadline bounds the whole linger, sending included. When it fires, finish deletes this
    // object, and the destructor destroys the io source.
    void start() {
        deadline = g_timeout_source_new(static_cast<guint>(table->limits_.linger.count()));
        g_source_set_callback(
            deadline,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Lingering*>(data);
                forget_source(self->deadline);
                self->finish();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(deadline, table->context_);
        send_more();
    }

    // Returns false once finished (this is deleted).
    bool send_more() {
        // The sends do not block. A partial send advances sent and loops, and a would-block waits
        // for G_IO_OUT and resumes in ready.
        while (sent < answer.size()) {
            GError* error = nullptr;
            const gssize wrote = g_socket_send_with_blocking(
                socket, answer.data() + sent, answer.size() - sent, FALSE, nullptr, &error);
            if (wrote < 0) {
                const bool later = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
                g_error_free(error);
                if (later) {
                    wait_for(G_IO_OUT);
                    return true;
                }
                // Any other send error gives up on the answer at once. finish deletes this object,
                // so nothing touches its members afterwards.
                finish();
                return false;
            }
            sent += static_cast<std::size_t>(wrote);
        }
        // Shuts only the sending side: the client sees the answer end, while its remaining input
        // is still read and discarded in ready.
        g_socket_shutdown(socket, FALSE, TRUE, nullptr);
        wait_for(static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        return true;
    }

    void wait_for(GIOCondition condition) {
        // Replaces the earlier source, so the same member serves first for sending and then for
        // draining.
        destroy_source(io);
        io = g_socket_create_source(socket, condition, nullptr);
        g_source_set_callback(io, G_SOURCE_FUNC(&Lingering::ready), this, nullptr);
        g_source_attach(io, table->context_);
    }

    static gboolean ready(GSocket*, GIOCondition, gpointer data) {
        auto* self = static_cast<Lingering*>(data);
        // Still sending: the socket has become writable.
        if (self->sent < self->answer.size()) {
            forget_source(self->io);
            self->send_more();
            return G_SOURCE_REMOVE;
        }
        char buffer[16384];
        // Reads and discards until a would-block. A 0 (end of file) or a hard error ends the
        // linger.
        while (true) {
            GError* error = nullptr;
            const gssize got = g_socket_receive_with_blocking(self->socket, buffer, sizeof buffer,
                                                              FALSE, nullptr, &error);
            if (got > 0) continue;
            const bool later =
                got < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            if (error != nullptr) g_error_free(error);
            if (later) return G_SOURCE_CONTINUE;
            forget_source(self->io);
            self->finish();
            return G_SOURCE_REMOVE;
        }
    }

    // Erasing this object from lingering_ destroys it, so every caller returns at once afterwards.
    void finish() { table->end_lingering(this); }
};

// context_ is the main context every source is attached to. The table neither references nor owns
// it.
ConnectionTable::ConnectionTable(ConnectionLimits limits, GMainContext* context)
    : limits_(limits), context_(context) {}

ConnectionTable::~ConnectionTable() {
    lingering_.clear();
    // Unlike release, this loop leaves open_ intact while iterating; the map frees the Connections
    // as the table goes.
    for (auto& [raw, connection] : open_) {
        connection->stop_sources();
        connection->closed = true;
        if (connection->message != nullptr) {
            // Disconnecting the handlers keeps a later disconnected signal from calling into a
            // destroyed table.
            g_signal_handlers_disconnect_by_data(connection->message, this);
            g_object_unref(connection->message);
            connection->message = nullptr;
        }
        g_object_set_qdata(G_OBJECT(connection->socket), connection_quark(), nullptr);
        g_object_unref(connection->socket);
    }
}

// The message's qdata is a heap-held shared_ptr. This returns its raw pointer, or null for a
// message that request_started never saw. The pointer stays valid after release, because that
// shared_ptr keeps the Connection alive, so callers check closed.
ConnectionTable::Connection* ConnectionTable::connection_of(SoupServerMessage* message) const {
    auto* held = static_cast<std::shared_ptr<Connection>*>(
        g_object_get_qdata(G_OBJECT(message), connection_quark()));
    return held == nullptr ? nullptr : held->get();
}

bool ConnectionTable::peer_is_allowed(GSocket* socket) const {
    // The peer is allowed only when its user id equals this process's effective user id. A peer
    // whose owner cannot be found is refused.
    auto owner = peer_user(socket);
    return owner && *owner == ::geteuid();
}

std::shared_ptr<ConnectionTable::Connection> ConnectionTable::adopt(GSocket* socket) {
    auto connection = std::make_shared<Connection>();
    connection->table = this;
    connection->socket = G_SOCKET(g_object_ref(socket));
    // The count is taken before this connection is added. With a limit of 512, once 512 are open
    // the 513th is refused.
    connection->refused = open_.size() >= limits_.max_connections ||
                          (limits_.same_user_only && !peer_is_allowed(socket));
    // The socket's qdata is a raw pointer, while ownership stays with open_.
    g_object_set_qdata(G_OBJECT(socket), connection_quark(), connection.get());
    open_.emplace(connection.get(), connection);
    if (connection->refused) {
        // libsoup reads the end of file and lets the connection go; nothing is answered.
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    }
    return connection;
}

// Called for every request, including each one on a kept-alive connection. The socket's qdata
// tells a known connection from a new one to adopt.
bool ConnectionTable::request_started(SoupServerMessage* message) {
    GSocket* socket = soup_server_message_get_socket(message);
    if (socket == nullptr) return false;
    auto* known =
        static_cast<Connection*>(g_object_get_qdata(G_OBJECT(socket), connection_quark()));
    // A known connection that has already left open_ gives no hold, and the request is rejected.
    std::shared_ptr<Connection> connection = known != nullptr ? known->hold() : adopt(socket);
    if (!connection) return false;

    // Each message gets its own shared_ptr, freed with the message, so connection_of works for as
    // long as the message lives.
    g_object_set_qdata_full(
        G_OBJECT(message), connection_quark(), new std::shared_ptr<Connection>(connection),
        [](gpointer held) { delete static_cast<std::shared_ptr<Connection>*>(held); });
    // A new message on the same connection replaces the old one, whose handlers are disconnected
    // and whose reference is dropped.
    if (connection->message != message) {
        if (connection->message != nullptr) {
            g_signal_handlers_disconnect_by_data(connection->message, this);
            g_object_unref(connection->message);
        }
        connection->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
        // Apart from the destructor, this handler is the only way to release.
        g_signal_connect(message, "disconnected",
                         G_CALLBACK(+[](SoupServerMessage* gone, gpointer data) {
                             auto* table = static_cast<ConnectionTable*>(data);
                             if (auto* c = table->connection_of(gone)) table->release(*c);
                         }),
                         this);
    }
    // A request has begun, so the idle watch and any pending settle are dropped, and the header
    // time-out starts.
    destroy_source(connection->watch);
    destroy_source(connection->settle);
    connection->state = ConnectionState::Reading;
    connection->start_timer(limits_.header_timeout);
    return !connection->refused;
}

bool ConnectionTable::refused(SoupServerMessage* message) const {
    auto* connection = connection_of(message);
    return connection == nullptr || connection->refused;
}

// The headers are complete. From here, the body must keep arriving within the idle time-out.
void ConnectionTable::headers_read(SoupServerMessage* message) {
    auto* connection = connection_of(message);
    if (connection == nullptr || connection->closed) return;
    connection->start_timer(limits_.idle_timeout);
}

void ConnectionTable::body_progress(SoupServerMessage* message) {
    auto* connection = connection_of(message);
    // Each body chunk restarts the timer, so a slow body lasts only while chunks keep coming. A
    // null timer means there is nothing to restart.
    if (connection == nullptr || connection->closed || connection->timer == nullptr) return;
    if (connection->state == ConnectionState::Reading ||
        connection->state == ConnectionState::Writing) {
        connection->start_timer(connection->state == ConnectionState::Reading
                                    ? limits_.idle_timeout
                                    : limits_.idle_timeout);
    }
}

// The timer stops while the handler runs. The watch is started so an end of file is seen before
// libsoup would read again.
void ConnectionTable::handling(SoupServerMessage* message) {
    auto* connection = connection_of(message);
    if (connection == nullptr || connection->closed) return;
    connection->state = ConnectionState::Handling;
    destroy_source(connection->timer);
    connection->start_watch();
}

void ConnectionTable::writing(SoupServerMessage* message) {
    auto* connection = connection_of(message);
    if (connection == nullptr || connection->closed) return;
    connection->state = ConnectionState::Writing;
    connection->start_timer(limits_.idle_timeout);
}

// Marks the answer as an event stream, so watch_fired closes the connection when the client
// leaves, even while answering.
void ConnectionTable::streaming(SoupServerMessage* message) {
    auto* connection = connection_of(message);
    if (connection == nullptr || connection->closed) return;
    connection->streaming = true;
    connection->start_watch();
}

void ConnectionTable::request_done(SoupServerMessage* message) {
    auto* connection = connection_of(message);
    // Only the connection's current message counts, so a late signal from an older message is
    // ignored.
    if (connection == nullptr || connection->closed || connection->message != message) return;
    connection->stop_sources();
    connection->streaming = false;
    // libsoup decides after this signal whether the connection stays; look once it has.
    connection->settle = g_idle_source_new();
    g_source_set_priority(connection->settle, G_PRIORITY_HIGH);
    g_source_set_callback(connection->settle, &Connection::settled, connection, nullptr);
    g_source_attach(connection->settle, context_);
}

// Reached from the disconnected handler, and a second call does nothing because of closed.
// Clearing the socket's qdata makes a later request on that socket adopt a fresh Connection.
void ConnectionTable::release(Connection& connection) {
    if (connection.closed) return;
    auto keep = connection.hold();
    connection.closed = true;
    connection.stop_sources();
    if (connection.message != nullptr) {
        g_signal_handlers_disconnect_by_data(connection.message, this);
        g_object_unref(connection.message);
        connection.message = nullptr;
    }
    g_object_set_qdata(G_OBJECT(connection.socket), connection_quark(), nullptr);
    g_object_unref(connection.socket);
    // Erasing drops open_'s reference. keep holds the object until this returns, and the message's
    // qdata may hold it longer.
    open_.erase(&connection);
}

// Takes the connection back from libsoup, which disconnects it (and so releases it here), and
// returns its stream; nothing when libsoup no longer has it.
static GIOStream* take_back(SoupServerMessage* message) {
    // The extra reference keeps message alive while steal_connection disconnects it, which ends in
    // release dropping the table's own reference.
    g_object_ref(message);
    GIOStream* stream = soup_server_message_steal_connection(message);
    g_object_unref(message);
    return stream;
}

void ConnectionTable::close_silently(Connection& connection) {
    if (connection.closed || connection.message == nullptr) return;
    auto keep = connection.hold();
    // The socket is referenced first, because release unrefs connection.socket during take_back.
    // Without libsoup's stream, the socket is shut down both ways instead.
    GSocket* socket = G_SOCKET(g_object_ref(connection.socket));
    if (GIOStream* stream = take_back(connection.message)) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    } else {
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    }
    g_object_unref(socket);
}

void ConnectionTable::drop(SoupServerMessage* message) {
    if (auto* connection = connection_of(message)) close_silently(*connection);
}

// Takes the same steps as close_silently, but the socket reference and the stream go to a
// Lingering, which sends answer before closing.
void ConnectionTable::answer_and_close(SoupServerMessage* message, std::string answer) {
    auto* connection = connection_of(message);
    if (connection == nullptr || connection->closed) return;
    auto keep = connection->hold();
    GSocket* socket = G_SOCKET(g_object_ref(connection->socket));
    GIOStream* stream = take_back(message);
    if (stream == nullptr) {
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        g_object_unref(socket);
        return;
    }
    auto lingering = std::make_unique<Lingering>();
    lingering->table = this;
    lingering->stream = stream;
    lingering->socket = socket;
    lingering->answer = std::move(answer);
    // The raw pointer is taken before the move into lingering_, which owns the Lingering from here
    // on. start may already end it.
    Lingering* started = lingering.get();
    lingering_.push_back(std::move(lingering));
    started->start();
}

void ConnectionTable::end_lingering(Lingering* lingering) {
    // erase_if destroys the matching Lingering, which closes its stream.
    std::erase_if(lingering_, [&](const auto& held) { return held.get() == lingering; });
}

}  // namespace korvi_server
