#include "http/listen_socket.hpp"

namespace korvi_server {

namespace {

// Returns an owned listening socket, or nullptr with error set. The backlog is set before
// g_socket_listen, which is the call that uses it.
GSocket* listening_socket(GSocketFamily family, std::uint16_t port, int backlog, GError** error) {
    GSocket* socket = g_socket_new(family, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error);
    if (socket == nullptr) return nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(family);
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    g_object_unref(loopback);
    g_socket_set_listen_backlog(socket, backlog);
    const bool ok = g_socket_bind(socket, address, TRUE, error) && g_socket_listen(socket, error);
    g_object_unref(address);
    if (!ok) g_clear_object(&socket);
    return socket;
}

// Gives 0 when the local address cannot be read.
std::uint16_t port_of(GSocket* socket) {
    GSocketAddress* address = g_socket_get_local_address(socket, nullptr);
    if (address == nullptr) return 0;
    auto port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address));
    g_object_unref(address);
    return port;
}

// Takes ownership of error and frees it, so the caller must not free it again.
std::string describe(const char* address, std::uint16_t port, GError* error) {
    std::string text = std::string("cannot listen on ") + address + " port " +
                       std::to_string(port) + ": " + error->message;
    g_error_free(error);
    return text;
}

}  // namespace

std::variant<LoopbackListeners, std::string> listen_on_loopback(std::uint16_t port, int backlog) {
    // Only a port the system picked is worth retrying, so a fixed port gets one attempt.
    for (int attempt = 0; attempt < (port == 0 ? 20 : 1); ++attempt) {
        GError* error = nullptr;
        LoopbackListeners listeners;
        listeners.ipv4 = listening_socket(G_SOCKET_FAMILY_IPV4, port, backlog, &error);
        if (listeners.ipv4 == nullptr) return describe("127.0.0.1", port, error);
        listeners.port = port_of(listeners.ipv4);
        listeners.ipv6 = listening_socket(G_SOCKET_FAMILY_IPV6, listeners.port, backlog, &error);
        if (listeners.ipv6 != nullptr) return listeners;
        // Any failure on ::1 other than the port being taken is treated as the machine having no
        // IPv6 loopback. The IPv4 socket alone is returned, with the reason kept.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)) {
            listeners.ipv6_note = error->message;
            g_error_free(error);
            return listeners;
        }
        // The IPv4 socket is released before a retry, so that the next attempt can get a different
        // port.
        g_object_unref(listeners.ipv4);
        if (port != 0) return describe("::1", port, error);
        g_error_free(error);  // the system's pick is taken on ::1: pick again
    }
    return std::string("cannot listen on 127.0.0.1 and ::1: no port free on both");
}

}  // namespace korvi_server
