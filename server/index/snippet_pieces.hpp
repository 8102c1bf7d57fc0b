// Snippets as a list of (text, marked) pieces. FTS5's snippet() marks the matched words with two
// control characters that stored text never holds (they are replaced by spaces on the way in), and
// the pieces are cut at those marks: no HTML is built, so nothing in a note can become markup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvi_server {

inline constexpr char kMarkStart = '\x02';
inline constexpr char kMarkEnd = '\x03';

struct SnippetPiece {
    std::string text;
    bool marked = false;

    bool operator==(const SnippetPiece&) const = default;
};

// The text to store for searching: the marks (and NUL) replaced by spaces.
std::string searchable_text(std::string_view text);

// The pieces of a marked snippet. Runs of spaces, tabs and line breaks become one space; empty
// pieces are left out and neighbours with the same marking are joined.
std::vector<SnippetPiece> snippet_pieces(std::string_view marked);

}  // namespace korvi_server
