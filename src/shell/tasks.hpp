// The asynchronous task runner: a fixed pool of worker threads with a timer. A waiting task holds
// no thread: timers are entries in a queue that the workers serve when they fall due.
#pragma once

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <source_location>
#include <thread>
#include <utility>
#include <vector>

#include "shell/main_thread.hpp"
#include "shell/panic.hpp"

namespace shell {

class TaskRunner;

// A detached coroutine: started with TaskRunner::spawn, it runs on the workers and frees itself
// when it ends. A panic inside it is reported and ends this task only.
class Task {
  public:
    struct promise_type {
        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() noexcept {
            panic::report_caught(std::current_exception(), std::source_location::current());
        }
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();  // never spawned
    }

  private:
    friend class TaskRunner;
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> release() { return std::exchange(handle_, {}); }

    std::coroutine_handle<promise_type> handle_;
};

class TaskRunner {
  public:
    using Clock = std::chrono::steady_clock;

    explicit TaskRunner(unsigned workers);
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

    // Runs job on a worker as soon as one is free; a panic in it ends that job only.
    void post(std::function<void()> job);
    void post_after(std::chrono::milliseconds delay, std::function<void()> job);

    // Starts a detached task on a worker; nothing waits for it.
    void spawn(Task task);

    // co_await runner.sleep(d): resumes on a worker once d has passed.
    auto sleep(std::chrono::milliseconds delay) {
        struct Awaiter {
            TaskRunner& runner;
            std::chrono::milliseconds delay;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) {
                runner.post_after(delay, [handle] { handle.resume(); });
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this, delay};
    }

    // co_await runner.on_main<T>(start): calls start(done) on the main thread; the task resumes on
    // a worker with the value passed to done, which may be called later (an asynchronous call).
    template <class T>
    auto on_main(std::function<void(std::function<void(T)>)> start) {
        struct Awaiter {
            TaskRunner& runner;
            std::function<void(std::function<void(T)>)> start;
            std::optional<T> result;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) {
                invoke_on_main([this, handle] {
                    // done may resume the task, and end it, before start returns: call a start
                    // that the task's frame does not own.
                    auto run = std::move(start);
                    run([this, handle](T value) {
                        result.emplace(std::move(value));
                        runner.post([handle] { handle.resume(); });
                    });
                });
            }
            T await_resume() { return std::move(*result); }
        };
        return Awaiter{*this, std::move(start), std::nullopt};
    }

  private:
    struct Timed {
        Clock::time_point due;
        std::uint64_t sequence;
        std::function<void()> job;
        bool operator>(const Timed& other) const {
            return due != other.due ? due > other.due : sequence > other.sequence;
        }
    };

    void work(unsigned index);
    void schedule(Clock::time_point due, std::function<void()> job);

    std::mutex lock_;
    std::condition_variable wake_;
    std::priority_queue<Timed, std::vector<Timed>, std::greater<>> queue_;
    std::uint64_t next_sequence_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace shell
