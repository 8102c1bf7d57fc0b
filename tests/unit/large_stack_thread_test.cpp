/*
 * Checks run_on_large_stack, which runs a closure on a new named thread with at least the
 * requested stack. Its outcome separates a panic inside the closure, whose message lands in
 * failure, from a thread that could not be started, whose OS error text lands in start_error.
 */
#include "shell/large_stack_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>

#include "shell/panic.hpp"

namespace {

TEST(LargeStackThread, RunsOnANamedThreadWithTheRequestedStack) {
    std::size_t stack = 0;
    // Linux thread names hold at most 16 bytes including the terminator, and "korvi-context" is 13
    // characters, so it is read back whole.
    char name[16] = {};
    // The closure inspects its own thread; the assertions below rely on the closure having
    // finished before the call returns.
    auto outcome = shell::run_on_large_stack("korvi-context", 8 * 1024 * 1024, [&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    EXPECT_FALSE(outcome.start_error);
    EXPECT_FALSE(outcome.failure);
    // GE rather than EQ because the system may round the stack size up.
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_STREQ(name, "korvi-context");
}

TEST(LargeStackThread, ReportsFailuresInsideAndFailuresToStart) {
    // A silent hook replaces the current one so the expected panic prints nothing; the saved hook
    // is put back right after.
    auto saved = shell::panic::take_hook();
    shell::panic::set_hook([](const shell::panic::Info&) {});
    auto panicked =
        shell::run_on_large_stack("t", 1 << 20, [] { shell::panic::panic("bad config"); });
    shell::panic::set_hook(saved);
    EXPECT_EQ(panicked.failure, "bad config");

    // A stack of SIZE_MAX / 2 bytes cannot be reserved, so the thread never starts and the error
    // carries the OS error number.
    auto impossible = shell::run_on_large_stack("t", SIZE_MAX / 2, [] {});
    ASSERT_TRUE(impossible.start_error);
    EXPECT_NE(impossible.start_error->find("(os error "), std::string::npos);
}

}  // namespace
