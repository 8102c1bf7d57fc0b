// Which user owns the other end of a loopback TCP connection, from the kernel's socket tables.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <optional>

namespace korvi_server {

// Asked of the kernel's socket diagnostics for the one socket, else read from
// /proc/net/tcp{,6}. Nothing when the connection is not found (the client already left) or is
// not TCP over IP.
std::optional<uid_t> peer_user(GSocket* socket);

}  // namespace korvi_server
