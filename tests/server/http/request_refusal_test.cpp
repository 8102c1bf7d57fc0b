// Requests refused from their headers alone, over real connections: the answer, its code, and
// that the connection is closed after it and the handler never ran.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>

#include "http/exchange.hpp"
#include "http/listen_socket.hpp"
#include "http/peer_user.hpp"
#include "http_test_support.hpp"

namespace {

using namespace korvi_test;
using korvi_server::Exchange;
using korvi_server::HttpServer;
using korvi_server::Response;

// Each handler call increments the counter, and the test compares it before and after each request
// to prove whether a request reached the handler. It is atomic because the handler increments it
// while the test thread reads it.
struct Counted {
    std::atomic<int> handled{0};
};

// Two routes share one handler that echoes the request body back in a 200 JSON answer, and both
// allow at most 1024 body bytes. GET and POST are on /api/items, and PUT is on /api/items/:id. The
// reserved /api/ subtree makes any other /api path answer no-route.
void add_item_routes(HttpServer& server, Counted& counted) {
    auto answer = [&counted](Exchange& exchange) {
        ++counted.handled;
        exchange.respond(Response::json(200, {{"body", exchange.request().body()}}));
    };
    server.router().add({"GET", "POST"}, "/api/items", answer, {.body_limit = 1024});
    server.router().add({"PUT"}, "/api/items/:id", answer, {.body_limit = 1024});
    server.router().reserve("/api/*rest");
}

TEST(RequestRefusals, AreDecidedFromTheHeadersAndCloseTheConnection) {
    Counted counted;
    TestServer server([&](HttpServer& s) { add_item_routes(s, counted); });
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string port = std::to_string(server.port());
    const std::string host = server.host();
    const std::string own = "Origin: " + server.origin() + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    struct Case {
        std::string name;
        std::string text;
        int status;
        std::string code;  // empty: accepted; "-": refused by libsoup, without a code
    };
    const Case cases[] = {
        {"own host", request("GET", "/api/items", host), 200, ""},
        {"own host by IPv4", request("GET", "/api/items", "127.0.0.1:" + port), 200, ""},
        {"own host by IPv6", request("GET", "/api/items", "[::1]:" + port), 200, ""},
        {"host in capitals", request("GET", "/api/items", "LOCALHOST:" + port), 200, ""},
        {"no host", "GET /api/items HTTP/1.0\r\n\r\n", 421, "bad-host"},
        // HTTP/1.1 requires Host: libsoup refuses the malformed request itself.
        {"no host in HTTP/1.1", "GET /api/items HTTP/1.1\r\n\r\n", 400, "-"},
        {"host without port", request("GET", "/api/items", "localhost"), 421, "bad-host"},
        {"other port", request("GET", "/api/items", "localhost:1"), 421, "bad-host"},
        {"rebound name", request("GET", "/api/items", "evil.example:" + port), 421, "bad-host"},
        {"name ending like ours", request("GET", "/api/items", "xlocalhost:" + port), 421,
         "bad-host"},
        {"unknown route", request("GET", "/api/nothing", host), 404, "no-route"},
        {"wrong method", request("DELETE", "/api/items", host, own + json), 405, "bad-method"},
        {"change without origin", request("POST", "/api/items", host, json, "{}"), 403,
         "bad-origin"},
        {"change from another origin",
         request("POST", "/api/items", host, "Origin: http://evil.example\r\n" + json, "{}"), 403,
         "bad-origin"},
        {"origin of another port",
         request("POST", "/api/items", host, "Origin: http://localhost:1\r\n" + json, "{}"), 403,
         "bad-origin"},
        {"origin over https",
         request("POST", "/api/items", host, "Origin: https://localhost:" + port + "\r\n" + json,
                 "{}"),
         403, "bad-origin"},
        {"change without a type", request("PUT", "/api/items/1", host, own, "{}"), 415, "not-json"},
        {"change as a form",
         request("POST", "/api/items", host,
                 own + "Content-Type: application/x-www-form-urlencoded\r\n", "a=1"),
         415, "not-json"},
        {"change as JSON with a charset",
         request("POST", "/api/items", host,
                 own + "Content-Type: application/json; charset=utf-8\r\n", "{}"),
         200, ""},
        {"change from the IPv6 origin",
         request("PUT", "/api/items/7", host, "Origin: http://[::1]:" + port + "\r\n" + json, "{}"),
         200, ""},
        {"declared body over the limit",
         request("POST", "/api/items", host, own + json + "Content-Length: 1025\r\n"), 413,
         "too-large"},
        {"query with an encoded NUL", request("GET", "/api/items?q=a%00b", host), 400, "bad-query"},
        {"malformed escape in the query", request("GET", "/api/items?q=%zz", host), 400, "-"},
    };
    // Each case goes over a fresh connection via ask, which reports the status, the headers, the
    // body and whether the server closed the socket.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = counted.handled;
        Answer answer = ask(server.port(), c.text);
        EXPECT_EQ(answer.status, c.status);
        // No answer, whether accepted or refused, may carry a CORS allow-origin header.
        EXPECT_TRUE(answer.header("access-control-allow-origin").empty());
        // An accepted request must run the handler exactly once.
        if (c.code.empty()) {
            EXPECT_EQ(counted.handled, before + 1);
            continue;
        }
        EXPECT_EQ(counted.handled, before) << "the handler ran";
        // A refusal made by libsoup carries no JSON code, so only its status and the untouched
        // handler count are checked.
        if (c.code == "-") continue;
        auto body = nlohmann::json::parse(answer.body, nullptr, false);
        // When the body is not a JSON object, the raw body is compared instead, so a failure
        // prints what actually came back.
        EXPECT_EQ(body.is_object() ? body.value("code", "") : answer.body, c.code);
        EXPECT_EQ(answer.header("connection"), "close");
        EXPECT_TRUE(answer.closed) << "the connection stayed open";
        // The Allow list is the route's GET and POST with HEAD added after them.
        if (c.status == 405) {
            EXPECT_EQ(answer.header("allow"), "GET, POST, HEAD");
        }
    }
}

// A body without a declared length is cut off once it passes the route's limit.
TEST(RequestRefusals, ChunkedBodyIsCutOffAtTheLimit) {
    Counted counted;
    TestServer server([&](HttpServer& s) { add_item_routes(s, counted); });
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string head =
        "POST /api/items HTTP/1.1\r\nHost: " + server.host() + "\r\nOrigin: " + server.origin() +
        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Within the limit: answered.
    int fd = connect_to(server.port());
    // A single two-byte chunk holding "{}" stays well within the 1024-byte limit and is handled
    // normally.
    send_all(fd, head + "2\r\n{}\r\n0\r\n\r\n");
    EXPECT_EQ(read_answer(fd).status, 200);
    ::close(fd);

    fd = connect_to(server.port());
    send_all(fd, head);
    const std::string piece(400, ' ');
    // A chunk size of 190 in hex is the 400 bytes of piece. The total after two chunks (800) is
    // still under 1024, so only the third pushes the body over the limit while it streams.
    for (int i = 0; i < 3; ++i) send_all(fd, "190\r\n" + piece + "\r\n");  // 1200 bytes
    Answer answer = read_answer(fd);
    EXPECT_EQ(answer.status, 413);
    // After the 413 the server must also drop the connection within three seconds, instead of
    // waiting for the rest of the chunked body.
    EXPECT_TRUE(closed_by_server(fd, 3s));
    ::close(fd);
    // Only the first, small request ever reached the handler.
    EXPECT_EQ(counted.handled, 1);
}

// A 1 GB body is refused from its Content-Length and never read: the server's memory stays
// where it was however much the client pushes before it sees the answer.
TEST(RequestRefusals, HugeDeclaredBodyIsNotRead) {
    Counted counted;
    TestServer server([&](HttpServer& s) { add_item_routes(s, counted); });
    ASSERT_TRUE(server.ok()) << server.error();
    // Resident memory is sampled before the upload so that only the growth caused by this request
    // is judged.
    const long before = resident_kib();
    int fd = connect_to(server.port());
    send_all(fd, "POST /api/items HTTP/1.1\r\nHost: " + server.host() +
                     "\r\nOrigin: " + server.origin() +
                     "\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n");
    const std::string block(1 << 20, 'x');
    std::size_t pushed = 0;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (pushed < (64u << 20) && std::chrono::steady_clock::now() < end) {
        ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (n > 0) {
            pushed += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN) {
            std::this_thread::sleep_for(1ms);
        } else {
            break;
        }
    }
    ::fcntl(fd, F_SETFL, 0);
    Answer answer = read_answer(fd);
    ::close(fd);
    const long grown = resident_kib() - before;
    std::printf("pushed %zu MiB of a 1 GiB body; resident memory grew %ld KiB\n", pushed >> 20,
                grown);
    EXPECT_EQ(answer.status, 413);
    // Growth must stay under 16 MiB, a quarter of what the loop may push, which shows the pushed
    // bytes were not buffered.
    EXPECT_LT(grown, 16 * 1024);
    EXPECT_EQ(counted.handled, 0);
}

// Only the user running the server may connect: another user's connection is closed without a
// byte of answer, and nothing is handled.
TEST(PeerUser, AnotherUsersConnectionGetsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Counted counted;
    TestServer server([&](HttpServer& s) { add_item_routes(s, counted); });
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string text = request("GET", "/api/items", server.host());
    // The check is repeated over IPv4 and IPv6 loopback. Each pass forks a child that becomes uid
    // and gid 65534 before connecting.
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "::1");
        pid_t child = ::fork();
        if (child == 0) {
            // nobody:nogroup, without root's groups.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0) {
                ::_exit(3);
            }
            // Exit code 2 marks a failed connect, which the parent tolerates only for IPv6.
            int fd = connect_to(server.port(), family);
            if (fd < 0) ::_exit(2);
            send_all(fd, text);
            std::string got;
            ssize_t n;
            // The child reads until read_some stops returning data. It exits 0 only if the last
            // call returned 0 and not a single byte arrived.
            while ((n = read_some(fd, got, 5s)) > 0) {
            }
            ::_exit(n == 0 && got.empty() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child must end by exit rather than by a signal before its code is read.
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2 && family == AF_INET6) continue;  // no IPv6 loopback
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it was answered, 3: could not become nobody";
    }
    // Neither connection as the other user reached the handler, while a request from the server's
    // own user still gets a normal 200.
    EXPECT_EQ(counted.handled, 0);
    EXPECT_EQ(ask(server.port(), text).status, 200);  // this user still is
}

}  // namespace

namespace {

// The lookup itself names the other user (and not merely "unknown").
TEST(PeerUser, NamesTheUserAtTheOtherEnd) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    // Port 0 lets the system pick the port that both listeners share. The IPv6 listener may be
    // null, in which case that family is skipped.
    auto listened = korvi_server::listen_on_loopback(0, 8);
    ASSERT_TRUE(std::holds_alternative<korvi_server::LoopbackListeners>(listened));
    auto listeners = std::get<korvi_server::LoopbackListeners>(listened);
    for (GSocket* listener : {listeners.ipv4, listeners.ipv6}) {
        if (listener == nullptr) continue;
        const int family =
            g_socket_get_family(listener) == G_SOCKET_FAMILY_IPV4 ? AF_INET : AF_INET6;
        // Each listener is tried with a root client and a uid-65534 client, so peer_user must tell
        // the two apart and report the exact uid.
        for (uid_t user : {uid_t{0}, uid_t{65534}}) {
            pid_t child = ::fork();
            if (child == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
                    ::setresuid(user, user, user) != 0) {
                    ::_exit(3);
                }
                // The child keeps its connection open by reading until the parent drops the
                // accepted socket, so the peer is still connected when peer_user asks.
                int fd = connect_to(listeners.port, family);
                std::string ignored;
                read_some(fd, ignored, 5s);  // until the parent closes
                ::_exit(fd < 0 ? 2 : 0);
            }
            // The parent accepts synchronously on the raw listener, bypassing the HTTP server, and
            // asks peer_user for the uid of the accepted connection.
            GSocket* accepted = g_socket_accept(listener, nullptr, nullptr);
            ASSERT_NE(accepted, nullptr);
            EXPECT_EQ(korvi_server::peer_user(accepted), std::optional<uid_t>(user));
            // Releasing the accepted socket ends the child's read, so the waitpid that follows can
            // return.
            g_object_unref(accepted);
            int status = 0;
            ::waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        // Each listener is released after both users have been checked on it.
        g_object_unref(listener);
    }
}

}  // namespace
