// Listening TCP sockets on the loopback addresses with a backlog of our choosing.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <variant>

namespace korvi_server {

struct LoopbackListeners {
    GSocket* ipv4 = nullptr;  // owned by the caller
    GSocket* ipv6 = nullptr;  // nullptr when this machine has no IPv6 loopback
    std::uint16_t port = 0;
    std::string ipv6_note;  // why there is no IPv6 socket
};

// 127.0.0.1 must be free; ::1 too, unless the machine has no IPv6 loopback. Port 0 takes one the
// system picks that is free on both. The error text names the address that failed.
std::variant<LoopbackListeners, std::string> listen_on_loopback(std::uint16_t port, int backlog);

}  // namespace korvi_server
