// Handlers that answer later from worker threads, event streams, and files sent in pieces.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "http/exchange.hpp"
#include "http/file_sender.hpp"
#include "http/static_site.hpp"
#include "http_test_support.hpp"
#include "test_support.hpp"

namespace {

using namespace korvi_test;
using korvi_server::Event;
using korvi_server::Exchange;
using korvi_server::HttpServer;
using korvi_server::Response;

// State shared between the test thread and the worker jobs, which is why each field is atomic. The
// jobs spin until release becomes true, and started and finished let the test see where they are.
struct Slow {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<bool> release{false};
};

TEST(Handlers, WorkOnWorkersLeavesTheMainLoopFreeAndSurvivesAClientThatLeft) {
    Slow slow;
    TestServer server([&](HttpServer& s) {
        s.router().add({"GET"}, "/api/slow", [&slow](Exchange& exchange) {
            // The id comes from the query string, or is empty when absent. It is copied into the
            // job, so the job does not depend on the exchange's request.
            std::string id(exchange.request().query().get("id").value_or(""));
            // The job blocks until release, yet the /api/fast request below is answered meanwhile.
            // That shows this job does not run on the loop that answers requests.
            exchange.respond_from_worker([&slow, id] {
                ++slow.started;
                while (!slow.release) std::this_thread::sleep_for(5ms);
                ++slow.finished;
                return Response::json(200, {{"id", id}});
            });
        });
        s.router().add({"GET"}, "/api/fast", [](Exchange& exchange) {
            exchange.respond(Response::json(200, {{"fast", true}}));
        });
    });
    ASSERT_TRUE(server.ok()) << server.error();

    int waiting = connect_to(server.port());
    send_all(waiting, request("GET", "/api/slow?id=kept", server.host()));
    int leaving = connect_to(server.port());
    send_all(leaving, request("GET", "/api/slow?id=gone", server.host()));
    // Waiting until both jobs are running means the leaving client closes while its answer is
    // still being worked out, not before its request was read.
    ASSERT_TRUE(eventually([&] { return slow.started == 2; }));
    ::close(leaving);  // gone while its answer is being worked out

    // The main loop answers others while both jobs wait.
    EXPECT_EQ(ask(server.port(), request("GET", "/api/fast", server.host())).status, 200);
    // Both jobs are still spinning here, so fast was answered while neither had finished.
    EXPECT_EQ(slow.finished, 0);

    // A client that only shut its sending side would still read its answer: the connection of
    // the one that left is let go once its answer fails to reach it.
    slow.release = true;
    Answer answer = read_answer(waiting);
    EXPECT_EQ(answer.status, 200);
    // The body carries the waiting client's own id, which shows the two jobs' answers did not get
    // swapped between connections.
    EXPECT_EQ(nlohmann::json::parse(answer.body).value("id", ""), "kept");
    EXPECT_TRUE(eventually([&] { return slow.finished == 2; }));
    // One connection should remain: the waiting one. The leaving client's connection must have
    // been dropped once its answer could not be delivered.
    EXPECT_TRUE(eventually([&] { return server.open_connections() == 1; }))
        << "the connection of the client that left is still held";
    // The late answer for the client that left went nowhere, and the server still answers.
    EXPECT_EQ(ask(server.port(), request("GET", "/api/fast", server.host())).status, 200);
    ::close(waiting);
    // sockets_held checks the port at the socket level, which goes beyond the server's own
    // connection count.
    EXPECT_TRUE(eventually([&] { return sockets_held(server.port()) == 0; }));
}

// Reads a chunked event stream until `want` is in it.
bool stream_has(int fd, std::string& seen, const std::string& want,
                std::chrono::milliseconds wait) {
    // seen lives across calls, so text read earlier still counts and later searches find events
    // that arrived together. The result is false on timeout or when read_some returns 0. Because
    // each read may wait up to 100ms, the wait can run up to that much past its limit.
    const auto end = std::chrono::steady_clock::now() + wait;
    while (seen.find(want) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (read_some(fd, seen, 100ms) == 0) return false;
    }
    return true;
}

TEST(EventStreams, HoldManyBroadcastToAllAndAreReleasedWhenClientsGo) {
    korvi_server::ServerOptions options;
    // The stream limit equals the number of clients, so one more open is refused. The short
    // comment interval lets a keep-alive comment arrive within the two-second wait further down.
    options.max_streams = 200;
    options.stream_comment_interval = 300ms;
    TestServer server(
        [](HttpServer& s) {
            s.router().add({"GET"}, "/api/events", [](Exchange& exchange) {
                // open sends the hello event as the first event on each new stream.
                exchange.server().events().open(exchange, Event{"hello", {{"state", "ready"}}});
            });
        },
        options);
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string open = request("GET", "/api/events", server.host());

    std::vector<int> streams;
    std::vector<std::string> seen(200);
    for (int i = 0; i < 200; ++i) {
        int fd = connect_to(server.port());
        send_all(fd, open);
        streams.push_back(fd);
    }
    int greeted = 0;
    for (int i = 0; i < 200; ++i) {
        // Each event is an event line, then a data line of compact JSON, then a blank line.
        greeted +=
            stream_has(streams[i], seen[i], "event: hello\ndata: {\"state\":\"ready\"}\n\n", 5s);
    }
    EXPECT_EQ(greeted, 200);
    EXPECT_NE(seen[0].find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(seen[0].find("Cache-Control: no-store"), std::string::npos);
    EXPECT_NE(seen[0].find("Transfer-Encoding: chunked"), std::string::npos);

    // With all 200 slots taken, one more open is answered with 429 and the code too-many-streams.
    // The body is parsed without exceptions.
    Answer refused = ask(server.port(), open);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(nlohmann::json::parse(refused.body, nullptr, false).value("code", ""),
              "too-many-streams");

    // The broadcast runs through call, so it happens on the server's own thread.
    server.call([](HttpServer& s) {
        s.events().broadcast(Event{"changed", {{"path", "a b.md"}, {"text", "two\nlines"}}});
        return 0;
    });
    int reached = 0;
    for (int i = 0; i < 200; ++i) {
        reached += stream_has(
            streams[i], seen[i],
            "event: changed\ndata: {\"path\":\"a b.md\",\"text\":\"two\\nlines\"}\n\n", 5s);
    }
    EXPECT_EQ(reached, 200);
    // The keep-alive comment is sent every stream_comment_interval.
    EXPECT_TRUE(stream_has(streams[0], seen[0], ": keep-alive\n\n", 2s));

    for (int fd : streams) ::close(fd);
    // Closing the client sockets must bring the server's stream count back to 0, counted on its
    // own thread.
    EXPECT_TRUE(eventually([&] {
        return server.call([](HttpServer& s) { return s.events().size(); }) == 0;
    })) << "streams still open after their clients left";
    EXPECT_TRUE(eventually([&] { return sockets_held(server.port()) == 0; }));
    // Room again.
    int again = connect_to(server.port());
    send_all(again, open);
    std::string text;
    // Once the earlier streams are released, a new stream is accepted and greeted again.
    EXPECT_TRUE(stream_has(again, text, "event: hello", 5s));
    ::close(again);
}

TEST(Files, AreSentInPiecesWithTagsAndEndTheConnectionWhenTheyShrink) {
    korvi::testing::ScratchDir dir;
    const auto big = dir.path() / "big.bin";
    {
        // The 24 MiB body varies byte by byte, so a reordered or truncated body cannot compare
        // equal to the file.
        std::string data(24 << 20, '\0');
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
        korvi::testing::write_file(big, data);
    }
    // The HTML file is served under the same sandbox policy as the other raw files.
    korvi::testing::write_file(dir.path() / "page.html", "<script>alert(1)</script>");
    TestServer server([&](HttpServer& s) {
        s.router().add({"GET"}, "/files/*path", [&dir](Exchange& exchange) {
            const auto file =
                dir.path() / std::string(exchange.request().params().get("path").value());
            korvi_server::send_file(exchange, file, korvi_server::raw_file_options(file));
        });
    });
    ASSERT_TRUE(server.ok()) << server.error();

    Answer whole = ask(server.port(), request("GET", "/files/big.bin", server.host()));
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, korvi::testing::slurp(big));
    EXPECT_EQ(whole.header("content-security-policy"), "sandbox");
    EXPECT_EQ(whole.header("x-content-type-options"), "nosniff");
    const std::string tag = whole.header("etag");
    // Only the tag's length is checked. The tag is then sent back in If-None-Match.
    ASSERT_EQ(tag.size(), 18u);

    Answer html = ask(server.port(), request("GET", "/files/page.html", server.host()));
    EXPECT_EQ(html.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(html.header("content-security-policy"), "sandbox");

    Answer same = ask(server.port(), request("GET", "/files/big.bin", server.host(),
                                             "If-None-Match: " + tag + "\r\n"));
    // A matching tag gives 304 with no body.
    EXPECT_EQ(same.status, 304);
    EXPECT_TRUE(same.body.empty());
    Answer head = ask(server.port(), request("HEAD", "/files/big.bin", server.host()));
    EXPECT_EQ(head.status, 200);
    // HEAD reports the full length without sending the body.
    EXPECT_EQ(head.header("content-length"), std::to_string(24 << 20));
    EXPECT_EQ(ask(server.port(), request("GET", "/files/none", server.host())).status, 404);

    // Cut short while it is being sent: the promised length cannot be kept.
    int fd = connect_to(server.port());
    send_all(fd, request("GET", "/files/big.bin", server.host()));
    std::string got;
    // Reading at least 1 MiB first makes sure the send is under way when the file is cut to 2 MiB.
    while (got.size() < (1 << 20) && read_some(fd, got, 5s) > 0) {
    }
    std::filesystem::resize_file(big, 2 << 20);
    while (read_some(fd, got, 5s) > 0) {
    }
    ::close(fd);
    // Fewer than the promised 24 MiB arrive before the read sees the connection end.
    EXPECT_LT(got.size(), std::size_t{24 << 20});
    EXPECT_TRUE(eventually([&] { return sockets_held(server.port()) == 0; }));
}

}  // namespace
