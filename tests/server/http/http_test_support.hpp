// A server on its own thread and main context for the tests of the HTTP side (the client is
// tests/support/http_client.hpp).
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "http/http_server.hpp"
#include "http_client.hpp"

namespace korvi_test {

using namespace std::chrono_literals;

// Runs an HttpServer on a dedicated thread with its own GMainContext and main loop. The
// constructor returns only after start has either failed (error() holds the reason) or succeeded.
// The destructor queues a quit on that context and joins the thread.
class TestServer {
  public:
    explicit TestServer(std::function<void(korvi_server::HttpServer&)> setup,
                        korvi_server::ServerOptions options = {}) {
        std::promise<void> ready;
        // The thread captures ready, setup and options by reference. That works because the
        // constructor waits on ready, and the thread uses only members once it has signalled.
        thread_ = std::thread([&] {
            context_ = g_main_context_new();
            // The context is made the thread default, so sources the server creates attach to this
            // loop.
            g_main_context_push_thread_default(context_);
            auto started = korvi_server::HttpServer::start(options);
            if (auto* reason = std::get_if<std::string>(&started)) {
                error_ = *reason;
            } else {
                server_ = std::move(std::get<std::unique_ptr<korvi_server::HttpServer>>(started));
                setup(*server_);
                port_ = server_->port();
            }
            // The loop is created even when start failed, so loop_ is set before ready is
            // signalled.
            loop_ = g_main_loop_new(context_, FALSE);
            ready.set_value();
            if (server_) g_main_loop_run(loop_);
            // The server is destroyed on its own thread. The iteration loop then runs whatever its
            // teardown left queued before the context is released.
            server_.reset();
            while (g_main_context_iteration(context_, FALSE)) {
            }
            g_main_loop_unref(loop_);
            g_main_context_pop_thread_default(context_);
            g_main_context_unref(context_);
        });
        ready.get_future().wait();
    }
    // The quit is queued to run on the server's thread, which then falls through to teardown
    // before join returns.
    ~TestServer() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::uint16_t port() const { return port_; }
    std::string host() const { return "localhost:" + std::to_string(port_); }
    std::string origin() const { return "http://localhost:" + std::to_string(port_); }

    // Runs f on the server's thread and returns what it returns.
    template <class F>
    auto call(F f) -> decltype(f(std::declval<korvi_server::HttpServer&>())) {
        using Result = decltype(f(std::declval<korvi_server::HttpServer&>()));
        // The task captures f by reference. That holds because call waits on future.get() until
        // the task has run on the server's thread.
        std::packaged_task<Result()> task([&] { return f(*server_); });
        auto future = task.get_future();
        g_main_context_invoke(
            context_,
            [](gpointer data) -> gboolean {
                (*static_cast<std::packaged_task<Result()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            &task);
        return future.get();
    }

    std::size_t open_connections() {
        return call([](korvi_server::HttpServer& s) { return s.connections().size(); });
    }

  private:
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::unique_ptr<korvi_server::HttpServer> server_;
    std::uint16_t port_ = 0;
    std::string error_;
};

}  // namespace korvi_test
