/*
 * Tests the panic machinery and the report installed on top of it. The PanicReport fixture saves
 * the current hook, installs one that records each message under a lock, and then calls
 * install_panic_report, which keeps that recording hook as the previous one; teardown restores the
 * saved hook. The tests check that a panic is logged as an ERROR record with its source location
 * before the previous hook hears it, and that without logging only the previous hook hears it. A
 * panic or a non-text throw inside a TaskRunner task ends only that task, and on the main thread
 * or through the terminate handler the process exits with 101.
 */
#include "shell/panic.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "korvi/panic_report.hpp"
#include "log_capture.hpp"
#include "shell/tasks.hpp"

namespace {

using korvi::testing::LogCapture;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Installs Korvi's report with a previous hook that records what reached it.
class PanicReport : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = shell::panic::take_hook();
        // The lock is needed because panics in tasks reach this hook from runner threads.
        shell::panic::set_hook([this](const shell::panic::Info& info) {
            std::lock_guard guard(lock_);
            previous_.push_back(std::string(info.message()));
        });
        korvi::install_panic_report();
    }
    void TearDown() override { shell::panic::set_hook(saved_); }
    std::vector<std::string> previous() {
        std::lock_guard guard(lock_);
        return previous_;
    }

    shell::panic::Hook saved_;
    std::mutex lock_;
    std::vector<std::string> previous_;
};

TEST_F(PanicReport, IsLoggedWithItsLocationThenPassedToThePreviousHook) {
    LogCapture log;
    // The logged location is where panic was called, which is the next line; the column is matched
    // with [0-9]+.
    const int line = __LINE__ + 1;
    EXPECT_THROW(shell::panic::panic("Failed to start korvi-server sidecar at /x: boom"),
                 shell::panic::Panic);
    EXPECT_THAT(
        log.text(),
        MatchesRegex(R"(\[[^]]+\]\[[^]]+\]\[korvi_desktop\]\[ERROR\] PANIC at .*panic_test\.cpp:)" +
                     std::to_string(line) +
                     R"(:[0-9]+: Failed to start korvi-server sidecar at /x: boom
)"));
    EXPECT_EQ(previous(),
              std::vector<std::string>{"Failed to start korvi-server sidecar at /x: boom"});
}

TEST_F(PanicReport, BeforeLoggingIsActiveOnlyThePreviousHookHearsIt) {
    // Uninstalls logging, so the report has nowhere to write.
    shell::log::install_for_tests(nullptr, static_cast<shell::log::Level>(0));
    EXPECT_THROW(shell::panic::panic("early"), shell::panic::Panic);
    EXPECT_EQ(previous(), std::vector<std::string>{"early"});
}

TEST_F(PanicReport, APanicInATaskEndsThatTaskOnlyAndNonTextIsUnknown) {
    LogCapture log;
    shell::TaskRunner runner(2);
    std::promise<void> later;
    runner.post([] { shell::panic::panic("in a task"); });
    runner.post([] { throw 42; });  // a panic value that is not text
    // The delayed task runs after both failing tasks were posted; that it completes shows the
    // runner outlived them.
    runner.post_after(std::chrono::milliseconds(50), [&] { later.set_value(); });
    ASSERT_EQ(later.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_THAT(log.text(), HasSubstr("PANIC at "));
    EXPECT_THAT(log.text(), HasSubstr(": in a task\n"));
    // A thrown value that is not text is reported as "Unknown panic".
    EXPECT_THAT(log.text(), HasSubstr(": Unknown panic\n"));
    EXPECT_THAT(previous(), ::testing::UnorderedElementsAre("in a task", "Unknown panic"));
}

TEST_F(PanicReport, ACoroutineTaskThatPanicsEndsAloneAfterItsWait) {
    LogCapture log;
    shell::TaskRunner runner(2);
    auto task = [](shell::TaskRunner& runner) -> shell::Task {
        co_await runner.sleep(std::chrono::milliseconds(20));
        shell::panic::panic("after the wait");
    };
    runner.spawn(task(runner));
    // The previous hook runs after the record is written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls because the hook runs on a runner thread; the deadline caps the wait at five seconds.
    while (previous().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(previous(), std::vector<std::string>{"after the wait"});
    EXPECT_THAT(log.text(), HasSubstr(": after the wait\n"));
    std::promise<void> still_running;
    // Work posted after the panic still runs, so only the panicking task ended.
    runner.post([&] { still_running.set_value(); });
    EXPECT_EQ(still_running.get_future().wait_for(std::chrono::seconds(5)),
              std::future_status::ready);
}

TEST(PanicDeath, OnTheMainThreadTheProcessEndsWith101AndTheDefaultReportNamesTheThread) {
    // guard turns a panic into exit code 101, and the default report on stderr names thread 'main'
    // and the location; an exception escaping the closure ends the same way.
    EXPECT_EXIT(shell::panic::guard([] { shell::panic::panic("fatal here"); }),
                ::testing::ExitedWithCode(101),
                R"(thread 'main' panicked at .*panic_test\.cpp:[0-9]+:[0-9]+:.fatal here)");
    EXPECT_EXIT(shell::panic::guard([] { throw std::runtime_error("escaped"); }),
                ::testing::ExitedWithCode(101), "escaped");
}

}  // namespace

namespace {

TEST(PanicDeath, AnUncaughtExceptionOnAnyThreadTakesTheSameRoad) {
    // Once the terminate handler is installed, an uncaught exception on another thread also ends
    // the process with 101 and a "panicked at" report.
    EXPECT_EXIT(
        {
            shell::panic::install_terminate_handler();
            std::thread([] { throw std::runtime_error("uncaught on a thread"); }).join();
        },
        ::testing::ExitedWithCode(101), "panicked at .*uncaught on a thread");
}

}  // namespace
