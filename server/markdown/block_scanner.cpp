/*
 * Walks Markdown text line by line and hands each run of paragraph text to a callback as a list of
 * segments. Fenced code, indented code, raw HTML blocks, thematic breaks and blank lines are
 * skipped. For each line, BlockScanner first matches the open block quotes and list items in
 * stack_, then opens new ones, then decides the leaf block. A paragraph collects one segment per
 * line and is passed on when something ends it, and an ATX heading is passed as a unit of its own.
 * Cursor tracks columns through tabs, and ThematicBreaks keeps the break test linear across a line
 * of many list markers.
 */
#include "markdown/block_scanner.hpp"

#include <algorithm>
#include <vector>

namespace korvi_server {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// A position in one line that knows its column, with tabs stopping every 4 columns. `col_` can be
// ahead of `char_col_` when part of a tab has been taken as indentation already. The end of the
// blank run ahead is remembered, so that walking many containers over one long indentation stays
// linear.
class Cursor {
  public:
    explicit Cursor(std::string_view line) : line_(line) {}

    std::size_t pos() const { return pos_; }
    bool done() const { return pos_ >= line_.size(); }

    // Columns of blank space from here.
    int indent() const {
        // Example: at column 2 facing a tab and then a space, the tab ends at column 4 and the
        // space at column 5, so the indent is 3.
        measure();
        return run_end_col_ - col_;
    }

    // Where the blank space ahead ends.
    std::size_t after_indent() const {
        measure();
        return run_end_;
    }
    char peek_after_indent() const {
        const std::size_t at = after_indent();
        return at < line_.size() ? line_[at] : '\0';
    }
    bool rest_blank() const { return after_indent() >= line_.size(); }

    void take_columns(int count) {
        // Example: taking 2 columns at column 0 facing a tab, the tab would end at column 4, past
        // the target. pos_ stays on the tab and col_ becomes 2, so indent() then measures from
        // char_col_ 0 to column 4, minus 2, which leaves 2.
        const int target = col_ + count;
        while (col_ < target && pos_ < line_.size() && blank(line_[pos_])) {
            const int end = line_[pos_] == ' ' ? char_col_ + 1 : (char_col_ / 4 + 1) * 4;
            if (end <= target) {
                ++pos_;
                char_col_ = col_ = end;
            } else {
                col_ = target;  // part of a tab stays as indentation of what follows
            }
        }
    }
    void take_indent() { take_columns(indent()); }

    // Takes characters that are not blank (a marker).
    void take_chars(std::size_t count) {
        // Marker characters are single bytes, one column each. col_ catches up with char_col_
        // because any partly taken tab now lies behind.
        pos_ += count;
        char_col_ += static_cast<int>(count);
        col_ = char_col_;
    }

  private:
    void measure() const {
        // The cache holds while pos_ is still inside the measured run. Tab stops depend only on
        // the absolute column, so the run's end column stays right however much of it was taken.
        if (measured_ && pos_ >= run_from_ && pos_ <= run_end_) return;
        int c = char_col_;
        std::size_t p = pos_;
        for (; p < line_.size() && blank(line_[p]); ++p) {
            c = line_[p] == ' ' ? c + 1 : (c / 4 + 1) * 4;
        }
        measured_ = true;
        run_from_ = pos_;
        run_end_ = p;
        run_end_col_ = c;
    }

    std::string_view line_;
    std::size_t pos_ = 0;
    int char_col_ = 0;
    int col_ = 0;
    // These fields are mutable so that the const indent() and after_indent() can fill the cache.
    mutable bool measured_ = false;
    mutable std::size_t run_from_ = 0;
    mutable std::size_t run_end_ = 0;
    mutable int run_end_col_ = 0;
};

struct Container {
    bool quote = false;
    int content = 0;  // list item: the columns its content is indented by
};

struct ListMarker {
    std::size_t width = 0;  // bytes (and columns) of the marker itself
    bool ordered = false;
    bool starts_at_one = false;
};

// A list item marker right here: `-`, `+`, `*`, or 1 to 9 digits and `.` or `)`, followed by a
// blank or the end of the line.
ListMarker list_marker(std::string_view line, std::size_t at) {
    if (at >= line.size()) return {};
    std::size_t width = 0;
    ListMarker marker;
    const char c = line[at];
    if (c == '-' || c == '+' || c == '*') {
        width = 1;
    } else if (ascii_digit(c)) {
        std::size_t end = at;
        while (end < line.size() && end - at < 10 && ascii_digit(line[end])) ++end;
        // At most 9 digits are allowed, and the loop stops at 10 so a longer run is rejected
        // without reading it to its end: "1234567890." is not a marker.
        if (end - at > 9 || end >= line.size() || (line[end] != '.' && line[end] != ')')) return {};
        marker.ordered = true;
        // All digits except the last must be '0' and the last must be '1'. So "1." and "001."
        // start at one, while "10." and "0." do not.
        marker.starts_at_one = line.substr(at, end - at).find_first_not_of('0') == end - at - 1 &&
                               line[end - 1] == '1';
        width = end - at + 1;
    } else {
        return {};
    }
    // The marker must be followed by a blank or the end of the line, so "-x" and "1.x" are plain
    // text.
    if (at + width < line.size() && !blank(line[at + width])) return {};
    marker.width = width;
    return marker;
}

// Three or more `-`, `*` or `_` and nothing else but blanks. Remembers, per mark, where the last
// look stopped at a foreign character: a line of many list markers ("- - - … x") asks once per
// marker, and must not be read once per marker.
class ThematicBreaks {
  public:
    void reset() { foreign_[0] = foreign_[1] = foreign_[2] = kUnknown; }

    bool at(std::string_view line, std::size_t at) {
        if (at >= line.size()) return false;
        const char mark = line[at];
        const int slot = mark == '-' ? 0 : mark == '*' ? 1 : mark == '_' ? 2 : -1;
        if (slot < 0) return false;
        std::size_t& foreign = foreign_[slot];
        // A foreign character that an earlier look at this mark found beyond `at` also lies ahead
        // of this start, so the answer is no without rereading. Example: in "- - - x", the look
        // from 0 finds x at 6, and the looks from 2 and 4 return at once.
        if (foreign != kUnknown && foreign > at && foreign != kNone) return false;
        int count = 0;
        for (std::size_t p = at; p < line.size(); ++p) {
            if (line[p] == mark) {
                ++count;
            } else if (!blank(line[p])) {
                foreign = p;
                return false;
            }
        }
        foreign = kNone;
        return count >= 3;
    }

  private:
    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
    static constexpr std::size_t kNone = static_cast<std::size_t>(-2);
    std::size_t foreign_[3] = {kUnknown, kUnknown, kUnknown};
};

bool atx_heading(std::string_view line, std::size_t at) {
    std::size_t end = at;
    while (end < line.size() && line[end] == '#') ++end;
    const std::size_t level = end - at;
    // One to six '#' followed by a blank or the end: "#tag" is not a heading, but "#" alone is.
    return level >= 1 && level <= 6 && (end == line.size() || blank(line[end]));
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[at + i]) != word[i]) return false;
    }
    return true;
}

bool contains_nocase(std::string_view text, std::size_t from, std::string_view word) {
    for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
        if (starts_with_nocase(text, i, word)) return true;
    }
    return false;
}

enum class HtmlBlock { None, Comment, Raw };

// An HTML block whose content is not Markdown: a comment, or <script>, <pre>, <style>,
// <textarea>. Other HTML is read as inline text.
HtmlBlock html_block_start(std::string_view line, std::size_t at) {
    if (line.substr(at, 4) == "<!--") return HtmlBlock::Comment;
    for (std::string_view name : {"<script", "<pre", "<style", "<textarea"}) {
        if (!starts_with_nocase(line, at, name)) continue;
        const std::size_t after = at + name.size();
        // The tag name must end here: "<pre>" and "<pre class" open a raw block, but "<prefix"
        // does not.
        if (after == line.size() || blank(line[after]) || line[after] == '>') return HtmlBlock::Raw;
    }
    return HtmlBlock::None;
}

bool html_block_ends(HtmlBlock kind, std::string_view line, std::size_t from) {
    if (kind == HtmlBlock::Comment) return line.find("-->", from) != std::string_view::npos;
    for (std::string_view end : {"</script>", "</pre>", "</style>", "</textarea>"}) {
        if (contains_nocase(line, from, end)) return true;
    }
    return false;
}

class BlockScanner {
  public:
    BlockScanner(std::string_view text,
                 const std::function<void(std::span<const TextSegment>)>& unit)
        : text_(text), unit_(unit) {}

    void line(std::size_t begin, std::size_t end, int number) {
        const std::string_view line = text_.substr(begin, end - begin);
        Cursor cur(line);
        line_begin_ = begin;
        line_end_ = end;
        line_number_ = number;
        breaks_.reset();

        const std::size_t matched = match_containers(cur, line);
        // all is true when every open container continued on this line.
        bool all = matched == stack_.size();

        if (leaf_ == Leaf::Fence || leaf_ == Leaf::Html) {
            // Inside a fence or raw HTML only the closing line matters, and every contained line
            // is consumed without producing text. If a container failed, the block ended with it
            // and the line is scanned normally.
            if (all) {
                if (leaf_ == Leaf::Fence ? closes_fence(cur, line)
                                         : html_block_ends(html_, line, cur.pos())) {
                    leaf_ = Leaf::None;
                }
                return;
            }
            leaf_ = Leaf::None;  // the container holding it ended
        }

        const bool paragraph = leaf_ == Leaf::Paragraph;
        fresh_.clear();
        open_containers(cur, line, paragraph);
        const bool rest_blank = cur.rest_blank();
        // New containers first close the paragraph and the unmatched containers, then are pushed.
        // After that the line counts as fully contained.
        if (!fresh_.empty()) {
            close_paragraph();
            truncate(matched);
            for (const Container& c : fresh_) push(c);
            all = true;
        } else if (!all) {
            // Example: a quoted paragraph followed by a line without '>' that only adds text
            // continues the paragraph, and the quote stays open.
            if (paragraph && !rest_blank && !starts_block(cur, line)) {
                add_to_paragraph(cur);  // a lazy continuation line
                return;
            }
            close_paragraph();
            truncate(matched);
        }
        leaf(cur, line, rest_blank);
    }

    void finish() { close_paragraph(); }

  private:
    enum class Leaf { None, Paragraph, Fence, Html };

    std::size_t match_containers(Cursor& cur, std::string_view line) {
        std::size_t matched = 0;
        for (; matched < stack_.size(); ++matched) {
            // A blank rest continues every list item up to the next quote, since a quote needs its
            // own '>'. With a stack of [item, quote, item] and matched 0, lower_bound finds the
            // quote at index 1, so 1 container matches.
            if (cur.rest_blank()) {
                // A blank rest continues every list item up to the next quote, which needs `>`.
                const auto next = std::lower_bound(quotes_.begin(), quotes_.end(), matched);
                return next == quotes_.end() ? stack_.size() : *next;
            }
            const Container& c = stack_[matched];
            if (c.quote) {
                // A quote continues only with '>' after at most 3 columns of indent. A list item
                // continues when the line is indented at least as far as the item's content.
                if (cur.indent() > 3 || cur.peek_after_indent() != '>') break;
                take_quote_marker(cur, line);
            } else {
                if (cur.indent() < c.content) break;
                cur.take_columns(c.content);
            }
        }
        return matched;
    }

    static void take_quote_marker(Cursor& cur, std::string_view line) {
        cur.take_indent();
        cur.take_chars(1);
        // One blank after '>' belongs to the marker. Part of a tab can be taken here, and the rest
        // of the tab stays as indentation.
        if (!cur.done() && blank(line[cur.pos()])) cur.take_columns(1);
    }

    void open_containers(Cursor& cur, std::string_view line, bool paragraph) {
        // Four or more columns of indent make the rest indented code, so no further container
        // opens.
        while (cur.indent() < 4) {
            const std::size_t at = cur.after_indent();
            if (at >= line.size()) return;
            if (line[at] == '>') {
                take_quote_marker(cur, line);
                fresh_.push_back({true, 0});
                continue;
            }
            // Breaks are tested before list markers, so "* * *" and "- - -" are breaks, not nested
            // items.
            if (breaks_.at(line, at)) return;
            const ListMarker marker = list_marker(line, at);
            if (marker.width == 0) return;
            const std::size_t content = at + marker.width;
            const bool empty = content >= line.size() ||
                               line.find_first_not_of(" \t", content) == std::string_view::npos;
            // Interrupting a paragraph takes an item with content, and for numbers one that is 1.
            if (paragraph && fresh_.empty() &&
                (empty || (marker.ordered && !marker.starts_at_one))) {
                return;
            }
            const int lead = cur.indent();
            cur.take_indent();
            cur.take_chars(marker.width);
            // Examples: "-   text" gives lead 0, width 1, gap 3 and content 4. "-      code" has a
            // gap of 6, which becomes 1, so content is 2 and the rest is code inside the item.
            int gap = empty ? 1 : cur.indent();
            if (gap > 4) gap = 1;  // the rest is indented code inside the item
            cur.take_columns(gap);
            fresh_.push_back({false, lead + static_cast<int>(marker.width) + gap});
        }
    }

    // Whether a line that no container claims starts a block of its own instead of continuing
    // the open paragraph lazily.
    bool starts_block(const Cursor& cur, std::string_view line) {
        if (cur.indent() >= 4) return false;
        const std::size_t at = cur.after_indent();
        return fence_opening(line, at).length > 0 ||
               html_block_start(line, at) != HtmlBlock::None || atx_heading(line, at) ||
               breaks_.at(line, at);
    }

    struct Fence {
        char mark = 0;
        std::size_t length = 0;
    };

    static Fence fence_opening(std::string_view line, std::size_t at) {
        if (at >= line.size() || (line[at] != '`' && line[at] != '~')) return {};
        const char mark = line[at];
        std::size_t end = at;
        while (end < line.size() && line[end] == mark) ++end;
        if (end - at < 3) return {};
        // A backtick anywhere after a backtick run means no fence. Tilde fences allow backticks
        // after the run.
        if (mark == '`' && line.find('`', end) != std::string_view::npos) return {};
        return {mark, end - at};
    }

    bool closes_fence(const Cursor& cur, std::string_view line) const {
        if (cur.indent() > 3) return false;
        const std::size_t at = cur.after_indent();
        std::size_t end = at;
        while (end < line.size() && line[end] == fence_.mark) ++end;
        // A closing line needs at least as many marks of the opening kind and nothing but blanks
        // after them. For a ``` fence, "````" closes it, while "``", "~~~" and "``` x" do not.
        if (end - at < fence_.length) return false;
        return line.find_first_not_of(" \t", end) == std::string_view::npos;
    }

    void leaf(Cursor& cur, std::string_view line, bool rest_blank) {
        if (rest_blank) {
            close_paragraph();
            return;
        }
        // Four columns of indent continue an open paragraph. Otherwise the line is indented code
        // and gives no text.
        if (cur.indent() >= 4) {
            if (leaf_ == Leaf::Paragraph) add_to_paragraph(cur);
            return;  // otherwise indented code
        }
        const std::size_t at = cur.after_indent();
        if (const Fence fence = fence_opening(line, at); fence.length > 0) {
            close_paragraph();
            fence_ = fence;
            leaf_ = Leaf::Fence;
            return;
        }
        if (const HtmlBlock html = html_block_start(line, at); html != HtmlBlock::None) {
            close_paragraph();
            // The end is searched from two bytes in, so a comment or tag that closes on its
            // opening line leaves no block open.
            if (!html_block_ends(html, line, at + 2)) {
                html_ = html;
                leaf_ = Leaf::Html;
            }
            return;
        }
        if (atx_heading(line, at)) {
            close_paragraph();
            // The heading line, '#' marks included, becomes a one-segment unit between two
            // paragraph closes.
            cur.take_indent();
            add_to_paragraph(cur);
            close_paragraph();
            return;
        }
        if (breaks_.at(line, at)) {
            close_paragraph();
            return;
        }
        add_to_paragraph(cur);
    }

    void add_to_paragraph(Cursor& cur) {
        cur.take_indent();
        // The segment spans from the first non-blank after the containers to the end of the line,
        // in offsets of the whole text. Container markers and indentation stay outside it.
        paragraph_.push_back({line_begin_ + cur.pos(), line_begin_ + line_length(), line_number_});
        leaf_ = Leaf::Paragraph;
    }

    std::size_t line_length() const { return line_end_ - line_begin_; }

    void close_paragraph() {
        // Only a paragraph leaf drops back to None here. A fence or HTML block is not ended by
        // this call.
        if (leaf_ == Leaf::Paragraph) leaf_ = Leaf::None;
        if (paragraph_.empty()) return;
        // The span points into paragraph_, which is cleared right after the call, so the callback
        // must copy whatever it keeps.
        unit_(paragraph_);
        paragraph_.clear();
    }

    void truncate(std::size_t size) {
        stack_.resize(size);
        while (!quotes_.empty() && quotes_.back() >= size) quotes_.pop_back();
    }

    void push(const Container& c) {
        // The index is taken before the push, so it is the quote's position in stack_. This keeps
        // quotes_ ascending.
        if (c.quote) quotes_.push_back(stack_.size());
        stack_.push_back(c);
    }

    std::string_view text_;
    // This is a reference to the caller's function, which scan_blocks keeps alive for the whole
    // scan.
    const std::function<void(std::span<const TextSegment>)>& unit_;
    std::vector<Container> stack_;
    std::vector<std::size_t> quotes_;  // indices of the quotes in stack_, ascending
    // Containers opened on the current line. They are pushed only after the unmatched containers
    // are dropped.
    std::vector<Container> fresh_;
    std::vector<TextSegment> paragraph_;
    Leaf leaf_ = Leaf::None;
    Fence fence_;
    ThematicBreaks breaks_;
    HtmlBlock html_ = HtmlBlock::None;
    std::size_t line_begin_ = 0;
    std::size_t line_end_ = 0;
    int line_number_ = 0;
};

}  // namespace

void scan_blocks(std::string_view text, std::size_t begin, int first_line,
                 const std::function<void(std::span<const TextSegment>)>& unit) {
    BlockScanner scanner(text, unit);
    int number = first_line;
    // Scanning starts at byte begin, which is numbered first_line. Offsets stay relative to the
    // whole text, and text ending in '\n' yields no extra empty line.
    for (std::size_t at = begin; at < text.size(); ++number) {
        const std::size_t newline = text.find('\n', at);
        const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        // A '\r' before the newline is cut from the line but still skipped by next, so CRLF text
        // gives the same segments.
        if (end > at && text[end - 1] == '\r') --end;
        scanner.line(at, end, number);
        at = next;
    }
    // Passes on a paragraph that is still open when the text ends.
    scanner.finish();
}

}  // namespace korvi_server
