#include "index/fuzzy_match.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvi_server {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::optional<FuzzyMatch> match(std::string_view query, std::string_view title,
                                std::string_view path = {}) {
    return FuzzyQuery(query).match(title, path);
}

TEST(FuzzyMatch, FindsTheLettersInOrderWithoutCaseOrAccents) {
    struct Case {
        const char* query;
        const char* title;
        std::vector<int> positions;  // empty: no match expected
    };
    const Case cases[] = {
        {"plan", "Plan", {0, 1, 2, 3}},
        {"PLAN", "plan", {0, 1, 2, 3}},
        {"pln", "Planning", {0, 1, 3}},
        {"mn", "Meeting notes", {0, 8}},       // word starts rather than "Meetin(g) n"
        {"nl", "NoteList", {0, 4}},            // a capital inside a word
        {"cafe", "Café crème", {0, 1, 2, 3}},  // accents folded
        {"ete", "ÉTÉ", {0, 1, 2}},
        {"łodz", "Łódź", {0, 1, 2, 3}},
        {"мир", "Мир", {0, 1, 2}},         // Cyrillic case
        {"plan", "😀 Plan", {3, 4, 5, 6}},  // the emoji takes two UTF-16 units
        {"ab", "ａ😀b", {}},                // the fullwidth a is not folded: no match
        {"q 3", "Q3 goals", {0, 1}},       // spaces in the query are left out
        {"nalp", "Plan", {}},              // letters out of order
        {"plans", "Plan", {}},             // more letters than the title holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " in " + c.title);
        auto found = match(c.query, c.title);
        if (c.positions.empty()) {
            EXPECT_FALSE(found.has_value());
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_TRUE(found->in_title);
        EXPECT_THAT(found->positions, ElementsAreArray(c.positions));
    }
}

TEST(FuzzyMatch, ScoresAsTheHeaderDescribes) {
    // p: 16 + 30 (first character) = 46; l: 16 + 46 + 20 (consecutive) = 82.
    EXPECT_EQ(match("pl", "Plan")->score, 82);
    // a: 16 - 2 (two characters before it) = 14. n: the word start of "now" (16 + 30, two
    // characters skipped: 44) beats the n right after the a (16 + 20 = 36): 14 + 44 = 58.
    auto found = match("an", "Plan now");
    EXPECT_EQ(found->score, 58);
    EXPECT_THAT(found->positions, ElementsAre(2, 5));
}

TEST(FuzzyMatch, RanksTighterEarlierAndWordStartMatchesFirst) {
    struct Pair {
        const char* query;
        const char* better;
        const char* worse;
    };
    const Pair pairs[] = {
        {"plan", "Plan", "Explanation"},                    // a word start beats a middle
        {"plan", "Launch plan", "Pxlxaxn"},                 // consecutive beats scattered
        {"plan", "Plan for May", "Notes on the big plan"},  // earlier beats later
        {"mn", "Meeting notes", "Common"},                  // two word starts beat one
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(p.query) + ": " + p.better + " over " + p.worse);
        auto better = match(p.query, p.better);
        auto worse = match(p.query, p.worse);
        ASSERT_TRUE(better && worse);
        EXPECT_GT(better->score, worse->score);
    }
}

TEST(FuzzyMatch, FallsBackToThePathBelowEveryTitleMatch) {
    auto along = match("projplan", "Plan", "Projects/Plan.md");
    ASSERT_TRUE(along.has_value());
    EXPECT_FALSE(along->in_title);
    EXPECT_THAT(along->positions, ElementsAre(0, 1, 2, 3));  // the letters that fell in the title
    EXPECT_FALSE(match("md", "Plan", "Projects/Plan.md").has_value());  // not the extension

    const std::vector<TitleEntry> entries = {
        {"Projects/Plan.md", "Plan"},
        {"Archive/Proj plan.md", "Proj plan"},
        {"Plans/Projection.md", "Projection"},
        {"Zoo.md", "Zoo"},
    };
    auto ranked = rank_titles("projplan", entries, 10);
    ASSERT_EQ(ranked.size(), 2u);
    EXPECT_EQ(ranked[0].index, 1u);  // "Proj plan" holds the letters in its title
    EXPECT_TRUE(ranked[0].match.in_title);
    EXPECT_EQ(ranked[1].index, 0u);
    EXPECT_FALSE(ranked[1].match.in_title);
}

TEST(FuzzyMatch, RanksEntriesBestFirstWithinTheLimit) {
    const std::vector<TitleEntry> entries = {
        {"b/Planning.md", "Planning"}, {"Explanation.md", "Explanation"},
        {"a/Plan.md", "Plan"},         {"Zoo.md", "Zoo"},
        {"c/Plan.md", "Plan"},
    };
    auto ranked = rank_titles("plan", entries, 3);
    std::vector<std::size_t> order;
    for (const auto& r : ranked) order.push_back(r.index);
    // Equal scores: the shorter title, then the path.
    EXPECT_THAT(order, ElementsAre(2u, 4u, 0u));

    auto all = rank_titles("", entries, 2);  // nothing typed: the entries as they come
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].index, 1u);
}

}  // namespace
}  // namespace korvi_server
