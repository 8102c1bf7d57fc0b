/*
 * Checks snippet_pieces, which splits a snippet at its mark bytes into plain and marked pieces,
 * and searchable_text, which keeps those bytes out of stored text.
 */
#include "index/snippet_pieces.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvi_server {
namespace {

// Runs of whitespace shrink to one space, adjacent marked runs merge into one piece ("c" and "d"
// give "cd"), and empty input gives no pieces.
TEST(SnippetPieces, CutsAtTheMarksAndTidiesSpace) {
    struct Case {
        std::string marked;
        std::vector<SnippetPiece> pieces;
    };
    const Case cases[] = {
        {"…we \x02plan\x03 the launch…",
         {{"…we ", false}, {"plan", true}, {" the launch…", false}}},
        {"\x02Plan\x03", {{"Plan", true}}},
        {"a\n\n  b\t\x02"
         "c\x03\x02"
         "d\x03",
         {{"a b ", false}, {"cd", true}}},
        {"<b>x</b> & \x02y\x03", {{"<b>x</b> & ", false}, {"y", true}}},  // text stays text
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marked);
        EXPECT_EQ(snippet_pieces(c.marked), c.pieces);
    }
}

TEST(SnippetPieces, StoredTextNeverHoldsTheMarks) {
    // The length 7 keeps the embedded NUL; the mark bytes and the NUL each become a space.
    EXPECT_EQ(searchable_text(std::string("a\x02"
                                          "b\x03"
                                          "c\0d",
                                          7)),
              "a b c d");
}

}  // namespace
}  // namespace korvi_server
