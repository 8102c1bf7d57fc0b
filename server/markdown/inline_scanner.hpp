// Links and tags in one run of inline text (a paragraph or a heading): code spans, escapes,
// autolinks, inline HTML and comments hide what is in them; Markdown links follow CommonMark's
// bracket rules (an image may sit inside a link, a link never inside a link).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/block_scanner.hpp"
#include "markdown/note_syntax.hpp"

namespace korvi_server {

struct TagAt {
    std::size_t at = 0;  // offset of the '#' in the note
    std::string name;    // as written, without '#'
};

class InlineScanner {
  public:
    explicit InlineScanner(std::string_view text) : text_(text) {}

    // Appends the unit's links (in text order) and tags (outside any link) to the vectors.
    void scan(std::span<const TextSegment> unit, std::vector<Link>& links,
              std::vector<TagAt>& tags);

  private:
    std::string_view text_;
    std::string joined_;  // a unit of several lines, joined by '\n'; reused between units
};

}  // namespace korvi_server
