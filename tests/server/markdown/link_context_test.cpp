// The text shown around a backlink.
#include "markdown/link_context.hpp"

#include <glib.h>
#include <gtest/gtest.h>

namespace korvi_server {
namespace {

// Checks link_context, which returns the trimmed line holding a link's byte range. When that line
// is too long, it is cut to a character budget, with a three-byte cut mark on each side that was
// cut, and invalid UTF-8 is mended. The helpers count characters with GLib's UTF-8 routines, so
// lengths here are in characters, not bytes. A link is located by its first occurrence, and
// link_context receives byte offsets.
std::size_t chars(const std::string& text) {
    return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

bool valid(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The context of the first occurrence of `link` in `text`.
std::string around(const std::string& text, const std::string& link, std::size_t max = 120) {
    // Each call passes text that contains the link, so at is a real byte offset and at +
    // link.size() its end.
    const std::size_t at = text.find(link);
    return link_context(text, at, at + link.size(), max);
}

TEST(LinkContext, TheLinksLineTrimmed) {
    // The lines around the link are dropped, and the leading spaces and tab and the trailing
    // spaces and \r are trimmed from the link's line.
    EXPECT_EQ(around("first\n  \tsee [[Plan]] for it  \r\nthird", "[[Plan]]"),
              "see [[Plan]] for it");
    // A link filling the whole text, or a line followed only by a final newline, yields just the
    // link.
    EXPECT_EQ(around("[[Plan]]", "[[Plan]]"), "[[Plan]]");
    EXPECT_EQ(around("a\n[[Plan]]\n", "[[Plan]]"), "[[Plan]]");
}

TEST(LinkContext, ALongLineIsCutAroundTheLink) {
    const std::string before(300, 'a'), after(300, 'b');
    const std::string line = before + " see [[Plan]] for " + after;
    const std::string context = around(line, "[[Plan]]");
    EXPECT_EQ(context.substr(0, 3), "\xE2\x80\xA6");
    EXPECT_EQ(context.substr(context.size() - 3), "\xE2\x80\xA6");
    EXPECT_NE(context.find(" see [[Plan]] for "), std::string::npos);
    // 120 characters of context plus one cut mark on each side make 122.
    EXPECT_EQ(chars(context), 120u + 2);

    // Near the start of the line: no cut on the left, the rest goes to the right.
    const std::string early = "see [[Plan]] " + after;
    // With the link at the line's start there is nothing to cut on the left. The first 120 bytes,
    // all ASCII here and so also 120 characters, are kept, and one mark is added on the right.
    EXPECT_EQ(around(early, "[[Plan]]"), early.substr(0, 120) + "\xE2\x80\xA6");
}

TEST(LinkContext, CutsOnCharacterBoundariesAndMendsBadBytes) {
    std::string wide;
    // Each repetition is one two-byte character, so a cut counted in bytes could split a
    // character.
    for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
    const std::string context = around(wide + "[[P]]" + wide, "[[P]]");
    EXPECT_TRUE(valid(context));
    // Again 120 characters plus two marks, counted as characters rather than bytes.
    EXPECT_EQ(chars(context), 122u);

    // Each invalid byte, including the lone lead byte at the very end, is expected to become its
    // own replacement sequence, so two bad bytes in a row give two.
    const std::string mended = around("\xFF\xFE [[P]] \xC3", "[[P]]");
    EXPECT_TRUE(valid(mended));
    EXPECT_EQ(mended, "\xEF\xBF\xBD\xEF\xBF\xBD [[P]] \xEF\xBF\xBD");
}

TEST(LinkContext, ALinkLongerThanTheContextShowsItsStart) {
    const std::string link = "[[" + std::string(200, 'x') + "]]";
    // With max 50 and a 204-byte link, the context keeps the link's first 50 characters. Both
    // sides are marked as cut, because "say " before and the link's own rest after are dropped.
    EXPECT_EQ(around("say " + link + " now", link, 50),
              "\xE2\x80\xA6" + link.substr(0, 50) + "\xE2\x80\xA6");
}

TEST(LinkContext, OffsetsBeyondTheTextAreClamped) {
    // Offsets past the end are clamped to the text's size, which lands on the last line. A begin
    // of 2 with an end of 1 still picks the first line, and empty text gives empty context.
    EXPECT_EQ(link_context("abc\ndef", 100, 200), "def");
    EXPECT_EQ(link_context("abc\ndef", 2, 1), "abc");
    EXPECT_EQ(link_context("", 0, 0), "");
}

}  // namespace
}  // namespace korvi_server
