/*
 * Reads the front matter at the top of a note and the tags in it. read_front_matter skips a UTF-8
 * byte order mark, needs a first line that is a `---` fence, then reads lines until a `---` or
 * `...` fence closes the block. A `tags:` or `tag:` key passes its inline value to add_words, or,
 * with no value on its line, starts a list of `- item` lines; front_matter_tag may drop any word.
 */
#include "markdown/front_matter.hpp"

#include <optional>

#include "markdown/tag_syntax.hpp"

namespace korvi_server {

namespace {

struct Line {
    std::string_view text;  // without its line ending
    std::size_t next = 0;   // where the next line starts
};

// A trailing '\r' is dropped so CRLF notes read like LF ones; the last line's `next` is
// text.size(), which ends the caller's loop.
Line line_at(std::string_view text, std::size_t at) {
    const std::size_t newline = text.find('\n', at);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return {line, newline == std::string_view::npos ? text.size() : newline + 1};
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The mark must begin the line and only blanks may follow it, so `----` or `--- a` is no fence.
bool is_fence(std::string_view line, std::string_view mark) {
    return line.substr(0, 3) == mark && trim(line.substr(3)).empty();
}

// Adds the tags of an inline value: words split at commas and blanks, brackets dropped.
void add_words(std::string_view value, std::vector<std::string>& tags) {
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ',' || value[i] == ' ' || value[i] == '\t' ||
                                    value[i] == '[' || value[i] == ']')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < value.size() && value[i] != ',' && value[i] != ' ' && value[i] != '\t' &&
               value[i] != '[' && value[i] != ']') {
            ++i;
        }
        if (i > start) {
            if (auto tag = front_matter_tag(value.substr(start, i - start))) {
                tags.push_back(std::move(*tag));
            }
        }
    }
}

// The value of a top-level `tags:` or `tag:` key, or nothing when the line is another key.
std::optional<std::string_view> tags_value(std::string_view line) {
    // The key must start the line, so indented keys are ignored; "tagsx:" matches neither key,
    // since only blanks may come between the key and ':'.
    for (std::string_view key : {std::string_view("tags"), std::string_view("tag")}) {
        if (line.substr(0, key.size()) != key) continue;
        std::string_view rest = line.substr(key.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == ':') return trim(rest.substr(1));
    }
    return std::nullopt;
}

}  // namespace

FrontMatter read_front_matter(std::string_view text) {
    FrontMatter none;
    std::size_t at = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    Line first = line_at(text, at);
    if (!is_fence(first.text, "---")) return none;

    FrontMatter found;
    bool in_list = false;  // after a `tags:` with no value on its line
    int line = 2;
    for (at = first.next; at < text.size(); ++line) {
        const Line current = line_at(text, at);
        at = current.next;
        if (is_fence(current.text, "---") || is_fence(current.text, "...")) {
            found.body_begin = at;
            found.body_line = line + 1;
            return found;
        }
        const std::string_view body = trim(current.text);
        if (in_list) {
            // Blank lines and `#` comment lines inside a list are passed over without ending it.
            if (body.empty() || body.front() == '#') continue;
            if (body.front() == '-' && (body.size() == 1 || body[1] == ' ' || body[1] == '\t')) {
                add_words(body.substr(1), found.tags);
                continue;
            }
            // Any other line ends the list and is then read as a possible key.
            in_list = false;
        }
        if (auto value = tags_value(current.text)) {
            if (value->empty()) {
                in_list = true;
            } else {
                add_words(*value, found.tags);
            }
        }
    }
    return none;
}

}  // namespace korvi_server
