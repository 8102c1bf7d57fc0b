#include "http/peer_user.hpp"

#include <cstring>
#include <string>

#include "http/peer_table.hpp"

namespace korvi_server {

namespace {

std::optional<Endpoint> endpoint_of(GSocketAddress* address) {
    if (address == nullptr || !G_IS_INET_SOCKET_ADDRESS(address)) return std::nullopt;
    auto* inet = G_INET_SOCKET_ADDRESS(address);
    GInetAddress* ip = g_inet_socket_address_get_address(inet);
    const auto port = static_cast<std::uint16_t>(g_inet_socket_address_get_port(inet));
    const guint8* bytes = g_inet_address_to_bytes(ip);
    if (g_inet_address_get_family(ip) == G_SOCKET_FAMILY_IPV4) {
        return ipv4_endpoint({bytes[0], bytes[1], bytes[2], bytes[3]}, port);
    }
    std::array<std::uint8_t, 16> v6{};
    std::memcpy(v6.data(), bytes, 16);
    return ipv6_endpoint(v6, port);
}

std::optional<uid_t> owner_in(const char* table_path, const Endpoint& peer,
                              const Endpoint& server) {
    gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(table_path, &text, &length, nullptr)) return std::nullopt;
    auto owner = find_socket_owner(std::string_view(text, length), peer, server);
    g_free(text);
    return owner;
}

}  // namespace

std::optional<uid_t> peer_user(GSocket* socket) {
    GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
    auto server = endpoint_of(local);
    auto peer = endpoint_of(remote);
    const bool v4 = g_socket_get_family(socket) == G_SOCKET_FAMILY_IPV4;
    g_clear_object(&local);
    g_clear_object(&remote);
    if (!server || !peer) return std::nullopt;
    // The client's socket is in the table of its own family; an IPv4 client of an IPv6 socket
    // is listed in tcp6 under its mapped address, which the endpoints already use.
    const char* first = v4 ? "/proc/net/tcp" : "/proc/net/tcp6";
    const char* second = v4 ? "/proc/net/tcp6" : "/proc/net/tcp";
    if (auto owner = owner_in(first, *peer, *server)) return owner;
    return owner_in(second, *peer, *server);
}

}  // namespace korvi_server
