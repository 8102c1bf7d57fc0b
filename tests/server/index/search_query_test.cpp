#include "index/search_query.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvi_server {
namespace {

struct Translation {
    std::string typed;
    std::string expression;
};

TEST(SearchQuery, TranslatesWhatPeopleType) {
    const Translation cases[] = {
        // Words: all must occur, each also as a prefix.
        {"plan", R"("plan"*)"},
        {"  plan   launch ", R"("plan"* "launch"*)"},
        {"Café", R"("Café"*)"},
        // Phrases: exact; one still open while typing lets its last word go on.
        {R"("launch plan")", R"("launch plan")"},
        {R"(budget "launch plan" q3)", R"("budget"* "launch plan" "q3"*)"},
        {R"("launch pl)", R"("launch pl"*)"},
        {R"(say"hello world")", R"("say"* "hello world")"},
        // Exclusions: whole words or phrases, after what is wanted.
        {"plan -draft", R"(("plan"*) NOT "draft")"},
        {R"(plan -"old idea" -x)", R"(("plan"*) NOT "old idea" NOT "x")"},
        {"-draft plan", R"(("plan"*) NOT "draft")"},
        {"plan - draft", R"("plan"* "draft"*)"},  // a lone '-' excludes nothing
        {"plan --draft", R"(("plan"*) NOT "-draft")"},
        {"to-do", R"("to-do"*)"},  // an inner hyphen is part of the word
        // FTS5 syntax typed by the person is only text.
        {"plan AND launch", R"("plan"* "AND"* "launch"*)"},
        {"plan OR launch", R"("plan"* "OR"* "launch"*)"},
        {"NOT plan", R"("NOT"* "plan"*)"},
        {"NEAR(plan launch, 2)", R"x("NEAR(plan"* "launch,"* "2)"*)x"},
        {"title:plan", R"("title:plan"*)"},
        {"^plan", R"("^plan"*)"},
        {"plan*", R"("plan*"*)"},
        {"a + b", R"("a"* "b"*)"},
        {"(plan)", R"x("(plan)"*)x"},
        {"{title body}: x", R"("{title"* "body}:"* "x"*)"},
        {R"(plan ")", R"("plan"*)"},
        {R"(""plan"")", R"("plan"*)"},
        {R"(pl"an)", R"("pl"* "an"*)"},
        {"* ( ) : ^ plan", R"("plan"*)"},  // words without a letter or digit are dropped
        // Control characters, Unicode spaces and broken UTF-8 split words like spaces.
        {"plan\tlaunch\nq3", R"("plan"* "launch"* "q3"*)"},
        {"plan\xC2\xA0launch", R"("plan"* "launch"*)"},
        {"pl\xFF"
         "an",
         R"("pl"* "an"*)"},
        {std::string("plan\0x", 6), R"("plan"* "x"*)"},
    };
    for (const auto& [typed, expression] : cases) {
        SCOPED_TRACE(typed);
        auto result = to_match_expression(typed);
        ASSERT_TRUE(result.ok()) << result.failure().message;
        EXPECT_EQ(*result, expression);
    }
}

TEST(SearchQuery, RefusesQueriesWithNothingToFind) {
    for (std::string typed :
         {std::string(""), std::string("   "), std::string("\"\""), std::string("* ( ) -"),
          std::string("-draft"), std::string("-draft -\"old plan\""), std::string(2000, 'a'), [] {
              std::string many;
              for (int i = 0; i < kMaxQueryTerms + 1; ++i) many += "w ";
              return many;
          }()}) {
        SCOPED_TRACE(typed.substr(0, 40));
        auto result = to_match_expression(typed);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.failure().fault, Fault::BadRequest);
        EXPECT_EQ(result.failure().code, "bad-query");
        EXPECT_FALSE(result.failure().message.empty());
    }
}

}  // namespace
}  // namespace korvi_server
