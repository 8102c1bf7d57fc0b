// Rewriting a note's links after files moved, so that every link leads to the same file as before.
// Only link targets change: wiki links keep their form (a bare name stays bare while it still
// leads to the file from this note, else the shortest path end that does; ".md", "#fragment" and
// "|label" stay as written), Markdown links get the new relative path in the author's style
// (percent-encoded or <…>, "./", "/" from the top, ".md" written or not, the fragment kept).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/link_resolver.hpp"
#include "markdown/path_moves.hpp"

namespace korvi_server {

// Bytes [offset, offset + length) of the original text replaced by `text`.
struct TextEdit {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::string text;
};

struct LinkRewrite {
    std::string text;             // the new text; the original when nothing changed
    std::vector<TextEdit> edits;  // ascending, never overlapping, each a link target
    int links = 0;                // links changed
    int stranded = 0;             // links to moved files that no target text can lead to (a name
                                  // with "|", "#", "[", "]" or "`" in a wiki link); left as written
};

// Rewrites the links of the note at `path` (its path before the moves) holding `text`. `before`
// knows the files before the moves, `after` after them (before.moved(moves)). A link that led
// nowhere before is left alone. The moved note's own relative links are rewritten too, since it
// may now sit in another folder.
LinkRewrite rewrite_links(std::string_view text, std::string_view path, const LinkResolver& before,
                          const LinkResolver& after, const PathMoves& moves);

// The link keys (see link_key) of every moved file, before and after the move. Only notes with a
// link under one of these keys, and the moved notes themselves, can need a rewrite: a link can
// only lead to, or be taken away by, a file with its own key.
std::vector<std::string> keys_touched_by(const LinkResolver& before, const PathMoves& moves);

}  // namespace korvi_server
