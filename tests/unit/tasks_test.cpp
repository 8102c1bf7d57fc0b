#include "shell/tasks.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace {

using namespace std::chrono_literals;

TEST(TaskRunner, TimersFireInDueOrderWithoutHoldingWorkers) {
    shell::TaskRunner runner(2);
    std::mutex lock;
    std::vector<int> order;
    std::promise<void> done;
    auto note = [&](int n) {
        std::lock_guard guard(lock);
        order.push_back(n);
        if (order.size() == 4) done.set_value();
    };
    // More waiting timers than workers: none of them occupies a thread while it waits.
    runner.post_after(300ms, [&] { note(3); });
    runner.post_after(100ms, [&] { note(1); });
    runner.post_after(200ms, [&] { note(2); });
    runner.post([&] { note(0); });
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(TaskRunner, CoroutineSleepsResumeOnAWorker) {
    shell::TaskRunner runner(2);
    std::promise<std::chrono::milliseconds> slept;
    auto task = [](shell::TaskRunner& runner,
                   std::promise<std::chrono::milliseconds>& slept) -> shell::Task {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) co_await runner.sleep(50ms);
        slept.set_value(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start));
    };
    runner.spawn(task(runner, slept));
    auto result = slept.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_GE(result.get(), 150ms);
}

}  // namespace
