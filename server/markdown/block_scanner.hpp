// The block structure of a note's body, as far as links and tags need it: which text is inline
// text (paragraphs, headings, table rows, list items, quotes) and which is not (fenced and indented
// code, HTML comments and raw HTML blocks, rules). Follows CommonMark's container rules (block
// quotes, list items, lazy continuation lines) so that code inside lists and quotes is found.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

namespace korvi_server {

// One line's inline text, after its quote markers and list indentation.
struct TextSegment {
    std::size_t begin = 0;  // byte offsets into the note
    std::size_t end = 0;    // without the line ending
    int line = 0;           // 1-based
};

// Calls `unit` once per run of inline text (a paragraph's lines, or one heading), in text order.
// Scans `text` from `begin`, whose line number is `first_line`. Linear in the text's length.
void scan_blocks(std::string_view text, std::size_t begin, int first_line,
                 const std::function<void(std::span<const TextSegment>)>& unit);

}  // namespace korvi_server
