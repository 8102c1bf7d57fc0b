// Several threads on one store: two saves based on the same tag cannot both win, and readers
// never see half a note.
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "store_fixture.hpp"

namespace korvi_server::testing {
namespace {

using Concurrency = StoreTest;

// Fifty rounds of two threads saving against the same base tag. Exactly one may succeed; the other
// must get "stale" together with the state the winner left.
TEST_F(Concurrency, TwoSavesFromTheSameTagExactlyOneWins) {
    put("Plan.md", "base");
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        std::string base_tag = tag_of("Plan.md");
        // The texts differ in length and content, so a file mixing the two writes would equal
        // neither of them.
        const std::string texts[2] = {fmt::format("left {}\n", round) + std::string(50000, 'l'),
                                      fmt::format("right {}\n", round) + std::string(70000, 'r')};
        std::optional<Guarded<Saved>> answers[2];
        // Both threads wait on the latch and start their saves together, which makes the two
        // writes overlap as much as possible.
        std::latch start(2);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            // Each thread writes only its own slot of answers, so the slots need no lock. The join
            // below makes their values visible.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                answers[i] = store().save("Plan.md", texts[i], base_tag);
            });
        }
        for (auto& t : threads) t.join();

        // ok() is a bool, so the sum is the number of winners.
        int winners = answers[0]->outcome.ok() + answers[1]->outcome.ok();
        ASSERT_EQ(winners, 1);
        int winner = answers[0]->outcome.ok() ? 0 : 1;
        const Guarded<Saved>& loser = *answers[1 - winner];
        EXPECT_EQ(loser.outcome.failure().code, "stale");
        ASSERT_TRUE(loser.current.has_value());
        EXPECT_EQ(loser.current->text, texts[winner]);
        // The loser is shown the winner's text and the tag the winner got, not some intermediate
        // state.
        EXPECT_EQ(loser.current->tag, answers[winner]->outcome->tag);
        EXPECT_EQ(text_of("Plan.md"), texts[winner]);
    }
}

TEST_F(Concurrency, ReadersSeeAWholeNoteWhileItIsSaved) {
    auto text_for = [](int i) {
        // The multiplication and modulo happen before the +1, so the lengths vary a lot. Version 1
        // has 998 x's, version 100 has 99701.
        return fmt::format("version {}\n{}", i, std::string(1 + i * 997 % 200000, 'x'));
    };
    put("Plan.md", text_for(0));
    NoteStore& shared = store();  // opened before the threads share it
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (writing) {
            auto note = shared.read("Plan.md");
            // A failed read while a save is under way also counts as torn.
            if (!note) {
                ++torn;
                continue;
            }
            // The text begins with "version ", which is 8 characters. atoi parses the number that
            // follows.
            int version = std::atoi(note->text.c_str() + 8);
            // A read passes only if its text is exactly the version it claims and its tag is the
            // tag of that text.
            if (note->text != text_for(version) || note->tag != version_tag(note->text)) ++torn;
            ++reads;
        }
    });
    for (int i = 1; i <= 100; ++i) {
        // The base tag is computed from the previous text. Each save therefore succeeds only if
        // the store's tag equals version_tag of the saved text.
        auto saved = shared.save("Plan.md", text_for(i), version_tag(text_for(i - 1)));
        ASSERT_TRUE(saved.outcome.ok()) << saved.outcome.failure().message;
    }
    writing = false;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(reads, 0);
}

// Eight threads create "Idea.md" at once with the unique flag set. Each must get its own path and
// its own text.
TEST_F(Concurrency, UniqueCreatesFromManyThreadsGetDistinctNames) {
    constexpr int kThreads = 8;
    std::vector<std::string> paths(kThreads);
    NoteStore& shared = store();
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            auto created = shared.create("Idea.md", std::to_string(i), true);
            // A failed create leaves its slot empty. That empty string collapses the set and is
            // caught by the checks below.
            if (created) paths[i] = created->path;
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
    EXPECT_FALSE(distinct.count(""));
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(text_of(paths[i]), std::to_string(i));
}

}  // namespace
}  // namespace korvi_server::testing
