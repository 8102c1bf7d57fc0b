/*
 * Prepares note text for the index and splits FTS5 snippet output into pieces. searchable_text
 * turns the two mark bytes and NUL into spaces before storing, so the only marks snippet_pieces
 * later finds are the ones snippet() inserted.
 */
#include "index/snippet_pieces.hpp"

namespace korvi_server {

std::string searchable_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == kMarkStart || c == kMarkEnd || c == '\0') c = ' ';
    }
    return out;
}

std::vector<SnippetPiece> snippet_pieces(std::string_view marked) {
    std::vector<SnippetPiece> pieces;
    bool inside = false;
    bool after_space = false;
    const auto add = [&](char c) {
        if (pieces.empty() || pieces.back().marked != inside) pieces.push_back({"", inside});
        pieces.back().text += c;
    };
    for (char c : marked) {
        if (c == kMarkStart || c == kMarkEnd) {
            inside = c == kMarkStart;
            continue;
        }
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        // after_space survives a mark, so a space before a mark and a space after it still
        // collapse into one.
        if (space && after_space) continue;
        after_space = space;
        add(space ? ' ' : c);
    }
    return pieces;
}

}  // namespace korvi_server
