// Reading the kernel's TCP socket tables (/proc/net/tcp, /proc/net/tcp6) to learn which user owns
// the other end of a loopback connection. Pure text in, answers out: the file is read elsewhere.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvi_server {

// An address and port. IPv4 addresses are held in their IPv4-mapped IPv6 form (::ffff:a.b.c.d),
// so that a connection listed in either table compares equal to itself.
struct Endpoint {
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

Endpoint ipv4_endpoint(std::array<std::uint8_t, 4> address, std::uint16_t port);
Endpoint ipv6_endpoint(const std::array<std::uint8_t, 16>& address, std::uint16_t port);

// One row of the table.
struct SocketRow {
    Endpoint local;
    Endpoint remote;
    int state = 0;  // the kernel's TCP state number (1 established, 6 time-wait, 10 listen, ...)
    uid_t uid = 0;
};

// One line of either table, or nothing for the heading and anything malformed. The kernel prints
// each 32-bit word of an address as hexadecimal of its value in this machine's byte order.
std::optional<SocketRow> parse_socket_row(std::string_view line);

// The user owning the socket whose local end is `peer` and whose remote end is `server`: the
// client's own socket, seen from the server's side of a loopback connection. Time-wait,
// listening and closed rows are not sockets a process owns (the kernel shows them as user 0) and
// are never taken.
std::optional<uid_t> find_socket_owner(std::string_view table, const Endpoint& peer,
                                       const Endpoint& server);

}  // namespace korvi_server
