#include "http/peer_user.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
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

// The same table, asked through the kernel's socket diagnostics for the one socket: the text
// tables list every socket (thousands of time-wait rows on a busy machine) and take tens of
// milliseconds to read. Nothing when the kernel offers no such lookup.
std::optional<std::optional<uid_t>> owner_by_diagnostics(bool v4, const Endpoint& peer,
                                                         const Endpoint& server) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = v4 ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    // The client's socket: its local end is the peer, its remote end this server.
    auto put = [v4](__be32* into, const Endpoint& endpoint) {
        if (v4) {
            std::memcpy(into, endpoint.address.data() + 12, 4);
        } else {
            std::memcpy(into, endpoint.address.data(), 16);
        }
    };
    put(message.request.id.idiag_src, peer);
    put(message.request.id.idiag_dst, server);
    message.request.id.idiag_sport = htons(peer.port);
    message.request.id.idiag_dport = htons(server.port);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (::send(fd, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) {
        ::close(fd);
        return std::nullopt;
    }
    alignas(nlmsghdr) char answer[8192];
    const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
    ::close(fd);
    if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        if (error->error == -ENOENT) return std::optional<uid_t>();  // not there: no owner
        return std::nullopt;                                         // no such lookup here
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    constexpr int kTimeWait = 6;
    if (found->idiag_state == kTimeWait) return std::optional<uid_t>();
    return std::optional<uid_t>(found->idiag_uid);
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
    if (auto asked = owner_by_diagnostics(v4, *peer, *server)) return *asked;
    // The client's socket is in the table of its own family; an IPv4 client of an IPv6 socket
    // is listed in tcp6 under its mapped address, which the endpoints already use.
    const char* first = v4 ? "/proc/net/tcp" : "/proc/net/tcp6";
    const char* second = v4 ? "/proc/net/tcp6" : "/proc/net/tcp";
    if (auto owner = owner_in(first, *peer, *server)) return owner;
    return owner_in(second, *peer, *server);
}

}  // namespace korvi_server
