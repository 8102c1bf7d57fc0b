/*
 * Finds the line holding the link and trims blanks from both ends of it. It then takes the link
 * itself, up to max_chars characters, and spends what remains one character left and one right in
 * turn, until the budget or the line runs out. A cut side gets a marker, and the kept bytes pass
 * through utf8::make_valid.
 */
#include "markdown/link_context.hpp"

#include <algorithm>

#include "markdown/utf8_text.hpp"

namespace korvi_server {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The next character boundary after `at` (a malformed byte counts as one character).
std::size_t next_char(std::string_view text, std::size_t at) {
    return at + utf8::decode(text, at).length;
}

}  // namespace

std::string link_context(std::string_view text, std::size_t link_begin, std::size_t link_end,
                         std::size_t max_chars) {
    // Out-of-range offsets are clamped first: a begin past the end becomes text.size(), and an end
    // before the begin becomes the begin.
    link_begin = std::min(link_begin, text.size());
    link_end = std::clamp(link_end, link_begin, text.size());
    // The search starts at link_begin - 1 so a newline just before the link counts; a link at
    // offset 0 skips the search, which would underflow.
    const std::size_t newline =
        link_begin == 0 ? std::string_view::npos : text.rfind('\n', link_begin - 1);
    std::size_t line_begin = newline == std::string_view::npos ? 0 : newline + 1;
    std::size_t line_end = std::min(text.find('\n', link_begin), text.size());
    while (line_begin < line_end && blank(text[line_begin])) ++line_begin;
    while (line_end > line_begin && blank(text[line_end - 1])) --line_end;
    // Clamped again because trimming can move a line edge past an offset that pointed into the
    // blanks.
    link_begin = std::clamp(link_begin, line_begin, line_end);
    link_end = std::clamp(link_end, link_begin, line_end);

    // Take the link from its start, then grow the window a character at a time on each side.
    std::size_t left = link_begin;
    std::size_t right = link_begin;
    std::size_t chars = 0;
    while (chars < max_chars && right < link_end) {
        right = std::min(next_char(text, right), line_end);
        ++chars;
    }
    bool grew = true;
    while (chars < max_chars && grew) {
        grew = false;
        if (left > line_begin) {
            left = std::max(utf8::previous_start(text, left), line_begin);
            ++chars;
            grew = true;
        }
        if (chars < max_chars && right < line_end) {
            right = std::min(next_char(text, right), line_end);
            ++chars;
            grew = true;
        }
    }
    std::string out;
    if (left > line_begin) out += "\xE2\x80\xA6";
    out += utf8::make_valid(text.substr(left, right - left));
    if (right < line_end) out += "\xE2\x80\xA6";
    return out;
}

}  // namespace korvi_server
