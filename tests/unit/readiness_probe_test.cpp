/*
 * Tests probe_then_navigate, which polls a port through a connect function at a fixed interval up
 * to a set number of attempts and then calls navigate with a script that sends the page to the
 * server. It logs either a "ready" record followed by the eval result, or a single timeout record.
 * run_probe runs one probe on a two-thread TaskRunner while the test thread owns and pumps the
 * default GLib main context. Each navigation records its script and whether it ran on the thread
 * that owns the context.
 */
#include "korvi/readiness_probe.hpp"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvi/server_launch.hpp"
#include "listener.hpp"
#include "log_capture.hpp"
#include "shell/tasks.hpp"

namespace {

using namespace std::chrono_literals;
using korvi::testing::Listener;
using korvi::testing::LogCapture;
using testing::ElementsAre;

// A port nobody listens on: bound but not listening, so connects are refused.
class RefusingPort {
  public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    std::uint16_t port() const { return port_; }
    bool start_listening() { return ::listen(fd_, 16) == 0; }

  private:
    int fd_;
    std::uint16_t port_;
};

struct Navigation {
    std::string script;
    bool on_main_thread;
};

// Runs one probe to its end while this thread serves the main context, as the GTK loop would.
struct ProbeRun {
    std::vector<Navigation> navigations;
    int connects = 0;
};

// records is the number of log records to wait for. before_connect is given the 1-based attempt
// number before each connect. When eval_error is set, navigate reports failure with that text.
ProbeRun run_probe(const LogCapture& log, size_t records, std::uint16_t port,
                   std::function<void(int attempt)> before_connect,
                   std::optional<std::string> eval_error, int max_attempts) {
    ProbeRun run;
    std::atomic<bool> finished = false;
    GMainContext* context = g_main_context_default();
    // This thread becomes the owner of the context, so g_main_context_is_owner inside navigate
    // shows whether navigate ran on this thread.
    g_main_context_acquire(context);
    {
        // The runner lives in its own block, so it is destroyed before the context is released.
        shell::TaskRunner runner(2);
        auto navigate = [&](const std::string& script, std::function<void(shell::Status)> done) {
            run.navigations.push_back({script, g_main_context_is_owner(context) != FALSE});
            // finished is set before done(), because done() may end the probe.
            finished = true;
            // done() may resume and end the probe, freeing this callback: nothing may follow it.
            done(eval_error ? shell::Status(shell::Error{*eval_error}) : shell::success());
        };
        auto connect = [&](std::uint16_t p) {
            ++run.connects;
            if (before_connect) before_connect(run.connects);
            return korvi::accepts_connections(p);
        };
        runner.spawn(
            korvi::probe_then_navigate(runner, port, navigate, {10ms, max_attempts}, connect));
        // The 10 s deadline ends the loop if the probe stalls; the expectations in the test then
        // fail instead of hanging.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // The task has ended once it has navigated and written its last record.
        while ((!finished || log.messages().size() < records) &&
               std::chrono::steady_clock::now() < deadline) {
            // A non-blocking iteration runs whatever the probe has queued on the main context, and
            // the short sleep avoids spinning.
            g_main_context_iteration(context, FALSE);
            std::this_thread::sleep_for(1ms);
        }
    }
    g_main_context_release(context);
    return run;
}

TEST(ReadinessProbe, ListeningAtOnceNavigatesAfterOnePoll) {
    Listener server(AF_INET, 0);
    ASSERT_TRUE(server.ok());
    LogCapture log;
    // Two records are expected: the "ready" line and the eval result.
    auto run = run_probe(log, 2, server.port(), {}, std::nullopt, 60);
    EXPECT_EQ(run.connects, 1);
    ASSERT_EQ(run.navigations.size(), 1u);
    EXPECT_EQ(run.navigations[0].script,
              fmt::format("window.location.replace('http://localhost:{}')", server.port()));
    EXPECT_TRUE(run.navigations[0].on_main_thread);
    EXPECT_THAT(log.messages(),
                ElementsAre(fmt::format("Server ready on port {} after 1 polls, navigating...",
                                        server.port()),
                            "Navigation eval result: Ok(())"));
}

TEST(ReadinessProbe, ListeningFromTheFifthAttempt) {
    RefusingPort server;
    bool listening = false;
    LogCapture log;
    // The server comes up just before the fifth connect.
    auto run = run_probe(
        log, 2, server.port(),
        [&](int attempt) {
            // The listen happens inside the connect callback, before accepts_connections, so the
            // fifth connect is the first one to succeed.
            if (attempt == 5) listening = server.start_listening();
        },
        "the page is gone", 60);
    ASSERT_TRUE(listening);
    EXPECT_EQ(run.connects, 5);
    EXPECT_EQ(run.navigations.size(), 1u);
    EXPECT_THAT(log.messages(),
                ElementsAre(fmt::format("Server ready on port {} after 5 polls, navigating...",
                                        server.port()),
                            "Navigation eval result: Err(the page is gone)"));
}

TEST(ReadinessProbe, NeverListeningForcesNavigationWithoutResultRecord) {
    RefusingPort refusing;
    LogCapture log;
    // On timeout the probe still navigates after exactly 7 connects but writes only the timeout
    // record, so the eval error never appears in the log.
    auto run = run_probe(log, 1, refusing.port(), {}, "ignored on this path", 7);
    EXPECT_EQ(run.connects, 7);
    ASSERT_EQ(run.navigations.size(), 1u);
    EXPECT_TRUE(run.navigations[0].on_main_thread);
    EXPECT_THAT(
        log.messages(),
        ElementsAre(fmt::format("Server timeout on port {}, forcing navigation", refusing.port())));
}

TEST(ReadinessProbe, ListenerOnIpv6OnlyIsNotSeen) {
    Listener v6(AF_INET6, 0);
    ASSERT_TRUE(v6.ok());
    // The probe is expected to connect over IPv4 only, so a listener on ::1 alone counts as not
    // ready. The test is skipped if the IPv4 port is already taken, since the probe could then
    // reach something else.
    if (!korvi::can_listen_on(AF_INET, v6.port())) GTEST_SKIP() << "port taken on 127.0.0.1";
    LogCapture log;
    auto run = run_probe(log, 1, v6.port(), {}, std::nullopt, 3);
    EXPECT_EQ(run.connects, 3);
    EXPECT_THAT(log.messages(), ElementsAre(fmt::format(
                                    "Server timeout on port {}, forcing navigation", v6.port())));
}

}  // namespace
