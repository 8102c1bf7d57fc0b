/*
 * Runs the worker pool. Each worker loops under one mutex and sleeps on the condition variable
 * until the earliest queued job falls due, then runs it with the lock released. Immediate, delayed
 * and coroutine work all go through schedule into one time-ordered queue.
 */
#include "shell/tasks.hpp"

#include <fmt/format.h>
#include <pthread.h>

namespace shell {

TaskRunner::TaskRunner(unsigned workers) {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this, i] { work(i); });
}

TaskRunner::~TaskRunner() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void TaskRunner::post(std::function<void()> job) {
    schedule(Clock::now(), std::move(job));
}

void TaskRunner::post_after(std::chrono::milliseconds delay, std::function<void()> job) {
    schedule(Clock::now() + delay, std::move(job));
}

void TaskRunner::spawn(Task task) {
    // Releasing the handle stops ~Task from destroying the frame. The coroutine starts suspended,
    // so the posted resume runs its body on a worker.
    auto handle = task.release();
    post([handle] { handle.resume(); });
}

void TaskRunner::schedule(Clock::time_point due, std::function<void()> job) {
    {
        std::lock_guard guard(lock_);
        // The sequence number breaks ties, so jobs with the same due time run in the order they
        // were posted.
        queue_.push(Timed{due, next_sequence_++, std::move(job)});
    }
    wake_.notify_one();
}

void TaskRunner::work(unsigned index) {
    std::string name = fmt::format("task-worker-{}", index);
    pthread_setname_np(pthread_self(), name.c_str());
    std::unique_lock guard(lock_);
    while (true) {
        // Once stopping_ is set, workers return without running the jobs still queued; a job
        // already running finishes first.
        if (stopping_) return;
        if (queue_.empty()) {
            wake_.wait(guard);
            continue;
        }
        auto due = queue_.top().due;
        if (due > Clock::now()) {
            wake_.wait_until(guard, due);
            continue;
        }
        // top() is const, so the job is moved out through a cast before pop; the lock is then
        // dropped so other workers keep going while it runs.
        std::function<void()> job = std::move(const_cast<Timed&>(queue_.top()).job);
        queue_.pop();
        guard.unlock();
        try {
            job();
        } catch (...) {
            panic::report_caught(std::current_exception(), std::source_location::current());
        }
        guard.lock();
    }
}

}  // namespace shell
