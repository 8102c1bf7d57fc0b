/*
 * Table-driven checks of the path helpers: check_path and decode_route_path are fed accepted and
 * refused inputs and must answer either the same path back or a failure code. A "bad-path" code
 * must come with a BadRequest fault and "hidden-path" with Forbidden. The smaller tests pin the
 * name, extension, folder, suffix and link helpers on fixed examples. Each table row runs under
 * SCOPED_TRACE so a failure reports which input broke.
 */
#include "store/note_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvi_server {
namespace {

// One row of the check_path table: the input and the failure code it must produce.
struct PathCase {
    std::string path;
    const char* code;  // nullptr: accepted
};

TEST(CheckPath, AcceptsOrRefusesEachPathWithTheRightCode) {
    // 256 and 255 bytes are the refused and accepted sides of the per-segment length limit that
    // the table below expects.
    const std::string long_segment(256, 'a');
    const std::string longest_segment(255, 'a');
    // Appends ten-byte segments until the string passes 1024 bytes, then adds "x.md", so every
    // segment is short and only the total length can cause the refusal.
    std::string long_path;
    while (long_path.size() <= 1024) long_path += "abcdefghi/";
    long_path += "x.md";
    std::string longest_path(1021, 'b');
    // Four 200-byte segments with their slashes take 4 × 201 = 804 bytes and the last segment
    // fills the remaining 220, giving exactly 1024 bytes with no segment near 255; the assert
    // below guards that arithmetic.
    longest_path = longest_path.substr(0, 200) + "/" + longest_path.substr(0, 200) + "/" +
                   longest_path.substr(0, 200) + "/" + longest_path.substr(0, 200) + "/" +
                   std::string(1024 - 4 * 201, 'c');
    ASSERT_EQ(longest_path.size(), 1024u);
    const PathCase cases[] = {
        {"Plan.md", nullptr},
        {"Projects/My plan.md", nullptr},
        {"Ünïcödé/日本.md", nullptr},
        {"a..b/c.d.md", nullptr},  // dots inside names are fine
        {"x.", nullptr},
        {longest_segment, nullptr},
        {longest_path, nullptr},
        {"", "bad-path"},
        {"/Plan.md", "bad-path"},
        {"Plan.md/", "bad-path"},
        {"a//b.md", "bad-path"},
        {".", "bad-path"},
        {"..", "bad-path"},
        {"../Plan.md", "bad-path"},
        {"a/../../etc/passwd", "bad-path"},
        {"a/./b.md", "bad-path"},
        {std::string("a\0b.md", 6), "bad-path"},
        {"bad\xff.md", "bad-path"},
        {"\xc0\xaf.md", "bad-path"},  // an overlong "/"
        {long_segment, "bad-path"},
        {long_path, "bad-path"},
        {".hidden", "hidden-path"},
        {".korvi/trash/x", "hidden-path"},
        {"a/.git/config", "hidden-path"},
        {"a/.b.md", "hidden-path"},
        {".hidden/../x.md", "bad-path"},  // 400 wins over 403 wherever it stands
    };
    // Accepted paths must come back byte for byte; refused ones must carry both the expected code
    // and the fault that code maps to.
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = check_path(c.path);
        if (!c.code) {
            ASSERT_TRUE(result.ok()) << result.failure().message;
            EXPECT_EQ(*result, c.path);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.failure().code, c.code);
            EXPECT_EQ(result.failure().fault,
                      std::string(c.code) == "bad-path" ? Fault::BadRequest : Fault::Forbidden);
        }
    }
}

// Percent escapes are decoded before the path rules run, so an encoded slash, a NUL, a malformed
// or truncated escape, and decoded bytes that break the rules are all refused, while "+" is kept
// as a plus sign.
TEST(DecodeRoutePath, DecodesSegmentsAndRefusesWhatCouldSmuggleAPath) {
    struct Case {
        std::string encoded;
        const char* decoded;  // nullptr: refused with `code`
        const char* code;
    };
    const Case cases[] = {
        {"Projects/My%20plan.md", "Projects/My plan.md", nullptr},
        {"caf%C3%A9.md", "café.md", nullptr},
        {"caf%c3%a9.md", "café.md", nullptr},  // lowercase escapes
        {"a+b.md", "a+b.md", nullptr},         // "+" is not a space in a path
        {"100%25.md", "100%.md", nullptr},
        {"a%2Fb.md", nullptr, "bad-path"},
        {"a%2fb.md", nullptr, "bad-path"},
        {"a%00.md", nullptr, "bad-path"},
        {"a%zz.md", nullptr, "bad-path"},
        {"a%2", nullptr, "bad-path"},
        {"a%", nullptr, "bad-path"},
        {"%2E%2E/etc/passwd", nullptr, "bad-path"},  // ".." encoded is still ".."
        {"%2Ehidden.md", nullptr, "hidden-path"},
        {"a/%FF.md", nullptr, "bad-path"},  // decodes to bytes that are not UTF-8
        {"", nullptr, "bad-path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        auto result = decode_route_path(c.encoded);
        if (c.decoded) {
            ASSERT_TRUE(result.ok()) << result.failure().message;
            EXPECT_EQ(*result, c.decoded);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.failure().code, c.code);
        }
    }
}

// check_name takes a single name, so a slash makes it bad-path while a leading dot still makes it
// hidden-path.
TEST(CheckName, RefusesASlash) {
    EXPECT_TRUE(check_name("Pasted image.png").ok());
    EXPECT_EQ(check_name("a/b.png").failure().code, "bad-path");
    EXPECT_EQ(check_name(".png").failure().code, "hidden-path");
}

TEST(NotePaths, NoteTitleAndParts) {
    EXPECT_TRUE(is_note_path("Plan.md"));
    EXPECT_TRUE(is_note_path("a/Plan.MD"));
    EXPECT_TRUE(is_note_path("a/Plan.mD"));
    EXPECT_FALSE(is_note_path("Plan.markdown"));
    EXPECT_FALSE(is_note_path("Plan.md.png"));
    EXPECT_FALSE(is_note_path("x.md/chart.png"));  // a folder named like a note
    EXPECT_FALSE(is_note_path("md"));

    EXPECT_EQ(title_of("Projects/Plan 2026.md"), "Plan 2026");
    EXPECT_EQ(title_of("Notes.MD"), "Notes");
    EXPECT_EQ(name_of("a/b/c.md"), "c.md");
    EXPECT_EQ(folder_of("a/b/c.md"), "a/b");
    EXPECT_EQ(folder_of("c.md"), "");
    EXPECT_EQ(join_path("", "c.md"), "c.md");
    EXPECT_EQ(join_path("a/b", "c.md"), "a/b/c.md");

    // is_within compares whole segments: a path is within itself, "ab" is not within "a", and a
    // parent is not within its child; moved_path swaps the leading "Old" prefix for the new one.
    EXPECT_TRUE(is_within("a/b.md", "a"));
    EXPECT_TRUE(is_within("a", "a"));
    EXPECT_FALSE(is_within("ab/c.md", "a"));
    EXPECT_FALSE(is_within("a", "a/b"));
    EXPECT_EQ(moved_path("Old/x/y.md", "Old", "New/Old"), "New/Old/x/y.md");
}

// The suffix goes before the last dot only, so a.tar.gz becomes a.tar 2.gz, and a name without a
// dot just gets it appended.
TEST(WithSuffix, GoesBeforeTheLastExtension) {
    EXPECT_EQ(with_suffix("Idea.md", " 2"), "Idea 2.md");
    EXPECT_EQ(with_suffix("Plan.md", " (restored)"), "Plan (restored).md");
    EXPECT_EQ(with_suffix("notes", " 2"), "notes 2");
    EXPECT_EQ(with_suffix("a.tar.gz", " 2"), "a.tar 2.gz");
}

// Space, parentheses, "#", "?" and "%" are percent-escaped, while slashes, non-ASCII letters and
// "-", "_", "~" pass through untouched.
TEST(LinkTarget, EscapesWhatBreaksAMarkdownLink) {
    EXPECT_EQ(link_target("Pasted image.png"), "Pasted%20image.png");
    EXPECT_EQ(link_target("a (1)/b#c?.png"), "a%20%281%29/b%23c%3F.png");
    EXPECT_EQ(link_target("100%.png"), "100%25.png");
    EXPECT_EQ(link_target("café-1_2~x.png"), "café-1_2~x.png");
}

}  // namespace
}  // namespace korvi_server
