// A plain-socket HTTP/1.1 client for tests that talk to a server over loopback: requests written
// as bytes (so that malformed and hostile ones can be sent too), answers read back with their
// headers, and free ports for servers the tests start.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace korvi_test {

using namespace std::chrono_literals;

// Waits until the condition holds, for at most `limit`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

inline int connect_to(std::uint16_t port, int family = AF_INET) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads what is there within `wait`; returns -1 on timeout, 0 at end of file, else bytes read.
inline ssize_t read_some(int fd, std::string& into, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return -1;
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
    return n < 0 ? 0 : n;
}

struct Answer {
    int status = 0;                              // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool closed = false;  // the server closed the connection after it
    std::string header(const std::string& name) const {
        auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
};

// Reads one answer with a Content-Length (or none, up to the end of the connection).
// A HEAD's answer has headers only.
inline Answer read_answer(int fd, std::chrono::milliseconds wait = 5s, bool headers_only = false) {
    Answer answer;
    std::string data;
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        if (read_some(fd, data, wait) <= 0) {
            answer.closed = true;
            return answer;
        }
    }
    std::istringstream head(data.substr(0, end));
    std::string line;
    std::getline(head, line);
    if (line.size() >= 12) answer.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    answer.body = data.substr(end + 4);
    if (headers_only) return answer;
    const std::string length = answer.header("content-length");
    if (!length.empty()) {
        const std::size_t want = std::stoul(length);
        while (answer.body.size() < want) {
            if (read_some(fd, answer.body, wait) <= 0) break;
        }
    } else {
        while (read_some(fd, answer.body, wait) > 0) {
        }
        answer.closed = true;
    }
    return answer;
}

// Whether the server closes the connection within `wait` (what it still sends is ignored).
inline bool closed_by_server(int fd, std::chrono::milliseconds wait) {
    std::string ignored;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        ssize_t n = read_some(fd, ignored, std::max(left, 1ms));
        if (n == 0) return true;
        if (n < 0) return false;
    }
    return false;
}

inline std::string request(const std::string& method, const std::string& path,
                           const std::string& host, const std::string& extra = "",
                           const std::string& body = "") {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra;
    const bool declared = extra.find("Content-Length:") != std::string::npos;
    if (!declared && (!body.empty() || method == "POST" || method == "PUT")) {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
}

// One request on a new connection.
inline Answer ask(std::uint16_t port, const std::string& text, int family = AF_INET) {
    int fd = connect_to(port, family);
    if (fd < 0) return {};
    send_all(fd, text);
    Answer answer = read_answer(fd, 5s, text.starts_with("HEAD "));
    if (!answer.closed && answer.header("connection") == "close") {
        answer.closed = closed_by_server(fd, 2s);
    }
    ::close(fd);
    return answer;
}

// Server-side sockets of the port still held: established or waiting for the server to close
// (CLOSE-WAIT), from the kernel's tables. Listening and time-wait rows hold no descriptor.
inline int sockets_held(std::uint16_t port) {
    int held = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream row(line);
            std::string slot, local, remote, state;
            row >> slot >> local >> remote >> state;
            auto colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
            if (state != "0A" && state != "06") ++held;
        }
    }
    return held;
}

inline long resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

// A socket listening on a loopback address, closed with the object.
class Listener {
  public:
    Listener(int family, std::uint16_t port) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            a->sin6_addr = in6addr_loopback;
        }
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port the system picks for 127.0.0.1 that is free on ::1 too, so that tests running side by
// side do not meet.
inline std::uint16_t free_port() {
    for (int i = 0; i < 20; ++i) {
        std::uint16_t port = 0;
        {
            Listener probe(AF_INET, 0);
            if (!probe.ok()) continue;
            port = probe.port();
            Listener v6(AF_INET6, port);
            if (!v6.ok()) continue;
        }
        return port;
    }
    return 0;
}

}  // namespace korvi_test
