/*
 * Tests choose_port. It walks the candidates 13042 to 13141 upward, skips ports given as in use
 * without testing them, and asks the socket test about the rest until one passes. If none passes,
 * it falls back to the first candidate. The first test injects a recording fake test. The others
 * use real loopback listeners on runs of ports that free_run finds free, passing the range
 * explicitly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "korvi/server_launch.hpp"
#include "listener.hpp"

namespace {

using korvi::testing::Listener;

// All 100 candidate ports, 13042 to 13141.
std::vector<std::uint16_t> whole_range() {
    std::vector<std::uint16_t> ports;
    for (unsigned p = 13042; p <= 13141; ++p) ports.push_back(static_cast<std::uint16_t>(p));
    return ports;
}

TEST(PortChoice, SkipsPortsInUseAndFallsBackToTheFirst) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> in_use;
        std::vector<std::uint16_t> free;  // what the injected socket test accepts
        std::uint16_t expected;
        // How many times the socket test is expected to be called. For example, with only 13044
        // free the test is asked about 13042, 13043 and 13044, which is 3 calls. With 13042 and
        // 13043 in use and 13045 free, it is asked about 13044 and 13045, which is 2 calls. With
        // one port in use and none free, it is called 99 times.
        size_t socket_tests;
    };
    const Case cases[] = {
        {"nothing in use", {}, {13042, 13043}, 13042, 1},
        {"in use: skipped without a test", {13042}, {13042, 13043}, 13043, 1},
        {"busy: the next one", {}, {13044}, 13044, 3},
        {"in use and busy mixed", {13043, 13042}, {13043, 13045}, 13045, 2},
        {"listed twice", {13042, 13042}, {13043}, 13043, 1},
        {"the last candidate", {}, {13141}, 13141, 100},
        {"nothing passes: 13042", {}, {}, 13042, 100},
        {"nothing passes, one in use", {13100}, {}, 13042, 99},
        {"all in use: 13042, untested", whole_range(), whole_range(), 13042, 0},
        {"past the range does not count", {}, {13142}, 13042, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint16_t> tested;
        auto test = [&](std::uint16_t port) {
            tested.push_back(port);
            return std::ranges::find(c.free, port) != c.free.end();
        };
        EXPECT_EQ(korvi::choose_port(c.in_use, test), c.expected);
        EXPECT_EQ(tested.size(), c.socket_tests);
        for (std::uint16_t port : c.in_use) {
            EXPECT_THAT(tested, testing::Not(testing::Contains(port)));
        }
        // Ports are tested in ascending order, each at most once, and never outside the candidate
        // range.
        EXPECT_TRUE(std::ranges::is_sorted(tested));
        EXPECT_EQ(std::ranges::adjacent_find(tested), tested.end());
        EXPECT_THAT(tested, testing::Each(testing::AllOf(testing::Ge(13042), testing::Le(13141))));
    }
}

// Consecutive ports, free on both loopback addresses now, from a region the system does not hand
// out on its own; where the search starts depends on the process, so that tests running side by
// side seldom meet.
std::uint16_t free_run(unsigned length) {
    // The start is 20000 plus (pid % 100) × 97, at most 29603. The search then steps by 97 while
    // below 30000 and returns the first base whose whole run of ports is free, or 0 if there is
    // none.
    const unsigned start = 20000 + static_cast<unsigned>(::getpid() % 100) * 97;
    for (unsigned base = start; base < 30000; base += 97) {
        bool all = true;
        for (unsigned i = 0; i < length && all; ++i) {
            all = korvi::port_free_on_loopback(static_cast<std::uint16_t>(base + i));
        }
        if (all) return static_cast<std::uint16_t>(base);
    }
    return 0;
}

TEST(PortChoice, RealSocketTestChecksBothLoopbackAddresses) {
    const std::uint16_t base = free_run(3);
    ASSERT_NE(base, 0) << "no three consecutive free ports";
    const korvi::PortRange range{base, 3};
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "127.0.0.1 only" : "::1 only");
        // A listener on either loopback family alone makes the port count as taken, so the choice
        // moves on to base + 1.
        Listener taken(family, base);
        ASSERT_TRUE(taken.ok());
        EXPECT_FALSE(korvi::port_free_on_loopback(base));
        EXPECT_EQ(korvi::choose_port({}, korvi::port_free_on_loopback, range), base + 1);
    }
    // Nothing is left open by the test: the chosen port can be taken at once.
    EXPECT_EQ(korvi::choose_port({}, korvi::port_free_on_loopback, range), base);
    // Binding the first port again proves that every listener from the loop has been closed.
    Listener after(AF_INET, base);
    EXPECT_TRUE(after.ok());
}

TEST(PortChoice, AllTakenGivesTheFirstPort) {
    const std::uint16_t base = free_run(3);
    ASSERT_NE(base, 0);
    std::vector<Listener> held;
    for (int i = 0; i < 3; ++i) {
        // The ports alternate families: base and base + 2 on IPv4, base + 1 on IPv6. With all
        // three taken, the choice falls back to base.
        held.emplace_back(i % 2 == 0 ? AF_INET : AF_INET6, static_cast<std::uint16_t>(base + i));
        ASSERT_TRUE(held.back().ok());
    }
    EXPECT_EQ(korvi::choose_port({}, korvi::port_free_on_loopback, {base, 3}), base);
}

}  // namespace
