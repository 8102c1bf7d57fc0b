// How long connections are held: released when the client closes them, closed when their
// headers are slow or they idle, and many clients at once all answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "http/exchange.hpp"
#include "http_test_support.hpp"

namespace {

using namespace korvi_test;
using korvi_server::Exchange;
using korvi_server::HttpServer;
using korvi_server::Response;

void add_ping(HttpServer& server) {
    server.router().add({"GET"}, "/api/ping", [](Exchange& exchange) {
        exchange.respond(Response::json(200, {{"pong", true}}));
    });
}

// libsoup 3.2 alone leaves each of these in CLOSE-WAIT for good.
TEST(ConnectionLifetime, KeptAliveConnectionsClosedByTheClientAreReleased) {
    TestServer server(add_ping);
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string ping = request("GET", "/api/ping", server.host());
    int answered = 0;
    std::vector<int> open;
    for (int i = 0; i < 1000; ++i) {
        int fd = connect_to(server.port(), i % 2 == 0 ? AF_INET : AF_INET6);
        if (fd < 0) fd = connect_to(server.port());
        // Some ask twice on the same connection before leaving.
        for (int r = 0; r < 1 + i % 3; ++r) {
            send_all(fd, ping);
            Answer answer = read_answer(fd);
            if (answer.status == 200 && !answer.closed) ++answered;
        }
        open.push_back(fd);
        if (open.size() == 50) {  // idle a moment, kept alive, then gone
            for (int o : open) ::close(o);
            open.clear();
        }
    }
    for (int o : open) ::close(o);
    EXPECT_EQ(answered, 1000 / 3 * 6 + 1);
    EXPECT_TRUE(eventually([&] { return server.open_connections() == 0; }))
        << server.open_connections() << " connections still held";
    EXPECT_TRUE(eventually([&] { return sockets_held(server.port()) == 0; }))
        << sockets_held(server.port()) << " server sockets left";
}

TEST(ConnectionLifetime, SlowHeadersAndIdleConnectionsAreClosedWhileOthersAreAnswered) {
    korvi_server::ServerOptions options;
    options.connections.header_timeout = 1s;
    options.connections.idle_timeout = 2s;
    TestServer server(add_ping, options);
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string ping = request("GET", "/api/ping", server.host());

    std::vector<int> slow;
    for (int i = 0; i < 100; ++i) {
        int fd = connect_to(server.port());
        ASSERT_GE(fd, 0);
        if (i % 2 == 0) send_all(fd, "GET /api/ping HTTP/1.1\r\nHost: local");  // never ends
        slow.push_back(fd);  // the others never send a byte
    }
    int idle = connect_to(server.port());
    send_all(idle, ping);
    ASSERT_EQ(read_answer(idle).status, 200);

    // Meanwhile everyone else is answered.
    int answered = 0;
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        answered += ask(server.port(), ping).status == 200;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(answered, 10);
    int dropped = 0;
    for (int fd : slow) {
        dropped += closed_by_server(fd, 1s);
        ::close(fd);
    }
    EXPECT_EQ(dropped, 100);
    EXPECT_FALSE(closed_by_server(idle, 100ms)) << "closed before its idle time";
    EXPECT_TRUE(closed_by_server(idle, 3s)) << "kept past its idle time";
    ::close(idle);
    EXPECT_TRUE(eventually([&] { return sockets_held(server.port()) == 0; }));
}

// The number of connections is bounded: one past it is closed unanswered.
TEST(ConnectionLifetime, ConnectionsBeyondTheBoundAreClosed) {
    korvi_server::ServerOptions options;
    options.connections.max_connections = 5;
    TestServer server(add_ping, options);
    ASSERT_TRUE(server.ok()) << server.error();
    std::vector<int> held;
    for (int i = 0; i < 5; ++i) held.push_back(connect_to(server.port()));
    ASSERT_TRUE(eventually([&] { return server.open_connections() == 5; }));
    int extra = connect_to(server.port());
    EXPECT_TRUE(closed_by_server(extra, 2s));
    ::close(extra);
    ::close(held.back());
    held.pop_back();
    EXPECT_TRUE(eventually([&] { return server.open_connections() == 4; }));
    EXPECT_EQ(ask(server.port(), request("GET", "/api/ping", server.host())).status, 200);
    for (int fd : held) ::close(fd);
}

// 2,000 requests from 50 clients at once, each on a new connection (what fills the listen
// backlog): every one is answered. The latencies are reported, not judged.
TEST(ConnectionLifetime, ManyClientsAtOnceAreAllAnswered) {
    TestServer server(add_ping);
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string ping = request("GET", "/api/ping", server.host(), "Connection: close\r\n");
    std::vector<double> latencies(2000);
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 50; ++c) {
        clients.emplace_back([&, c] {
            for (int r = 0; r < 40; ++r) {
                const auto start = std::chrono::steady_clock::now();
                if (ask(server.port(), ping).status == 200) ++answered;
                latencies[static_cast<std::size_t>(c * 40 + r)] =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              start)
                        .count();
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(answered, 2000);
    std::sort(latencies.begin(), latencies.end());
    std::printf(
        "2000 requests, 50 clients, a connection each: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        latencies[1000], latencies[1980], latencies.back());
    EXPECT_TRUE(eventually([&] { return sockets_held(server.port()) == 0; }));
}

}  // namespace
