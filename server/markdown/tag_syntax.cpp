/*
 * Holds the tag rules shared by body and front matter: tag_length measures a name after '#',
 * tag_may_start judges the byte before it, and front_matter_tag strips quotes, a leading '#' and
 * trailing slashes and then requires tag_length to cover the whole word. ASCII bytes are tested
 * directly; other characters are decoded and tested as Unicode word characters.
 */
#include "markdown/tag_syntax.hpp"

#include "markdown/utf8_text.hpp"

namespace korvi_server {

namespace {

bool ascii_tag_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '/';
}

// The length of the tag character at `at`, or 0.
std::size_t tag_char(std::string_view text, std::size_t at) {
    const char c = text[at];
    // A malformed byte is not a word character, so it yields 0 and ends the tag there.
    if (static_cast<unsigned char>(c) < 0x80) return ascii_tag_char(c) ? 1 : 0;
    const utf8::Char u = utf8::decode(text, at);
    return u.valid && utf8::is_word_char(u.code) ? u.length : 0;
}

}  // namespace

std::size_t tag_length(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] == '/') return 0;
    std::size_t end = at;
    bool all_digits = true;
    while (end < text.size()) {
        const std::size_t n = tag_char(text, end);
        if (n == 0) break;
        // Stays true only while every character is an ASCII digit: "#2024" gives 0, "#2024a" gives
        // 5.
        all_digits = all_digits && n == 1 && text[end] >= '0' && text[end] <= '9';
        end += n;
    }
    while (end > at && text[end - 1] == '/') --end;
    if (end == at || all_digits) return 0;
    return end - at;
}

bool tag_may_start(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    const char before = text[at - 1];
    switch (before) {
        case '\n':
        case '\r':
        case ' ':
        case '\t':
        case '\f':
        case '\v':
        case '(':
        case '[':
        case '{':
        case '"':
        case '\'':
        case '*':
        case '_':
        case '~':
        case ',':
        case ';':
        case '|':
            return true;
        default:
            break;
    }
    // Any other ASCII byte before the '#', such as a letter, digit, '/' or ':', blocks the tag.
    if (static_cast<unsigned char>(before) < 0x80) return false;
    const std::size_t start = utf8::previous_start(text, at);
    const utf8::Char u = utf8::decode(text, start);
    // The start-plus-length check makes sure the decoded character ends right at the '#' and is
    // not a stray byte.
    return u.valid && start + u.length == at &&
           (utf8::is_space(u.code) || utf8::is_opening_punct(u.code));
}

std::string normalize_tag(std::string_view name) {
    return utf8::fold(name);
}

std::optional<std::string> front_matter_tag(std::string_view word) {
    while (!word.empty() && (word.front() == '"' || word.front() == '\'')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == '"' || word.back() == '\'')) word.remove_suffix(1);
    if (!word.empty() && word.front() == '#') word.remove_prefix(1);
    while (!word.empty() && word.back() == '/') word.remove_suffix(1);
    if (word.empty() || tag_length(word, 0) != word.size()) return std::nullopt;
    return normalize_tag(word);
}

std::vector<std::string> tag_and_parents(std::string_view tag) {
    std::vector<std::string> out;
    for (std::size_t slash = tag.find('/'); slash != std::string_view::npos;
         slash = tag.find('/', slash + 1)) {
        // A leading or doubled slash adds no parent: "a//b" gives "a" and "a//b".
        if (slash > 0 && tag[slash - 1] != '/') out.emplace_back(tag.substr(0, slash));
    }
    if (!tag.empty()) out.emplace_back(tag);
    return out;
}

}  // namespace korvi_server
