// Threads for file and index work, so that the main loop only answers. A job's result comes back
// to the main loop; once the pool is gone, results still in flight are dropped unseen.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace korvi_server {

class WorkerPool {
  public:
    WorkerPool(unsigned threads, GMainContext* main);
    // Waits for the jobs that are running; queued ones are dropped.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs work on a worker thread, then done(result) on the main loop.
    template <class Result>
    void run(std::function<Result()> work, std::function<void(Result)> done) {
        auto result = std::make_shared<std::optional<Result>>();
        submit([work = std::move(work), result] { result->emplace(work()); },
               [done = std::move(done), result] { done(std::move(**result)); });
    }

    // Runs a function on the main loop from any thread (nothing once the pool is gone).
    void post(std::function<void()> on_main);

    GMainContext* main_context() const { return main_; }

  private:
    void submit(std::function<void()> work, std::function<void()> then);

    GThreadPool* pool_ = nullptr;
    GMainContext* main_;
    std::shared_ptr<bool> alive_;
};

}  // namespace korvi_server
