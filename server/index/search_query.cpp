#include "index/search_query.hpp"

#include <vector>

#include "index/utf8_text.hpp"

namespace korvi_server {
namespace {

struct Term {
    std::string text;
    bool phrase = false;   // written in quotes
    bool open = false;     // a phrase whose closing quote is missing
    bool exclude = false;  // written with a leading '-'
};

bool is_blank(char32_t c) {
    return c <= 0x20 || c == 0x7F || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Control characters, Unicode spaces and bytes that are not UTF-8 become plain spaces, so that
// words split where a person sees them split and nothing else reaches FTS5.
std::string clean(std::string_view typed) {
    std::string out;
    out.reserve(typed.size());
    for (std::size_t at = 0; at < typed.size();) {
        const CodePoint c = decode_utf8(typed, at);
        const bool not_utf8 = c.value == 0xFFFD && c.bytes == 1;
        if (not_utf8 || is_blank(c.value)) {
            out += ' ';
        } else {
            out.append(typed.substr(at, c.bytes));
        }
        at += c.bytes;
    }
    return out;
}

bool is_space(char c) {
    return c == ' ';
}

std::vector<Term> split_terms(std::string_view text) {
    std::vector<Term> terms;
    std::size_t at = 0;
    while (at < text.size()) {
        if (is_space(text[at])) {
            ++at;
            continue;
        }
        Term term;
        if (text[at] == '-' && at + 1 < text.size() && !is_space(text[at + 1])) {
            term.exclude = true;
            ++at;
        }
        if (text[at] == '"') {
            const std::size_t close = text.find('"', at + 1);
            term.phrase = true;
            term.open = close == std::string_view::npos;
            const std::size_t end = term.open ? text.size() : close;
            term.text = text.substr(at + 1, end - at - 1);
            at = term.open ? end : end + 1;
        } else {
            std::size_t end = at;
            while (end < text.size() && !is_space(text[end]) && text[end] != '"') ++end;
            term.text = text.substr(at, end - at);
            at = end;
        }
        terms.push_back(std::move(term));
    }
    return terms;
}

// Whether the tokenizer will find a word in it. Only ASCII punctuation is known to be a separator
// here; anything outside ASCII counts as a letter, which at worst searches for a symbol that no
// note holds.
bool has_word(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || is_word_char(byte)) return true;
    }
    return false;
}

// An FTS5 string: in double quotes, with each double quote doubled.
std::string fts_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

Failure bad_query(std::string message) {
    return failure(Fault::BadRequest, "bad-query", std::move(message));
}

}  // namespace

Outcome<std::string> to_match_expression(std::string_view typed) {
    if (typed.size() > kMaxQueryBytes) {
        return bad_query("The search is too long: use at most " + std::to_string(kMaxQueryBytes) +
                         " characters.");
    }
    std::string wanted;
    std::string excluded;
    int count = 0;
    for (const Term& term : split_terms(clean(typed))) {
        if (!has_word(term.text)) continue;
        if (++count > kMaxQueryTerms) {
            return bad_query("The search has too many words: use at most " +
                             std::to_string(kMaxQueryTerms) + ".");
        }
        std::string item = fts_string(term.text);
        if (term.exclude) {
            excluded += " NOT " + item;
            continue;
        }
        // A closed phrase is exact; a word, or a phrase still being typed, may go on.
        if (!term.phrase || term.open) item += '*';
        if (!wanted.empty()) wanted += ' ';
        wanted += item;
    }
    if (wanted.empty()) {
        return bad_query(excluded.empty()
                             ? "Type a word to search for."
                             : "Type a word to search for besides the ones to leave out.");
    }
    if (excluded.empty()) return wanted;
    return "(" + wanted + ")" + excluded;
}

}  // namespace korvi_server
