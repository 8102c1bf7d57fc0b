// A TCP socket listening on a loopback address, closed with the object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace korvi::testing {

// The loopback address of the family (127.0.0.1 or ::1) at the port; returns its length.
inline socklen_t loopback_address(int family, std::uint16_t port, sockaddr_storage& storage) {
    // Zeroed first so every field that is not set below, such as the IPv6 flow info and scope id,
    // is zero.
    storage = {};
    if (family == AF_INET) {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sizeof(sockaddr_in);
    }
    // Any family other than AF_INET is treated as IPv6.
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(port);
    address->sin6_addr = in6addr_loopback;
    return sizeof(sockaddr_in6);
}

// Owns one listening descriptor; copying is deleted and a move hands the descriptor over, so one
// object at a time closes it.
class Listener {
  public:
    // family AF_INET (127.0.0.1) or AF_INET6 (::1); port 0 lets the system choose.
    Listener(int family, std::uint16_t port) {
        // SOCK_CLOEXEC keeps the descriptor out of processes the test starts.
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // On failure fd_ stays negative, and ok() reports false.
        if (fd_ < 0) return;
        sockaddr_storage storage{};
        socklen_t length = loopback_address(family, port, storage);
        // A failure at any of the three steps closes the socket. getsockname reads the bound
        // address back into the same storage, so a requested port of 0 turns into the port the
        // system picked.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        // The port is stored in network byte order, hence ntohs.
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The moved-from object is left with -1, so its destructor does not close the descriptor now
    // owned here.
    Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace korvi::testing
