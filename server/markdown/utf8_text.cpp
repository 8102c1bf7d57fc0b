/*
 * Decodes UTF-8 by hand so any bytes can be stepped through without reading past the end, and
 * leaves validation, normalization, lowercasing and character classes to GLib. decode reports bad
 * lead bytes, truncated sequences, overlong forms, surrogates and values above U+10FFFF as an
 * invalid one-byte Char, which make_valid and previous_start build on.
 */
#include "markdown/utf8_text.hpp"

#include <glib.h>

#include <memory>

namespace korvi_server::utf8 {

namespace {

bool continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

struct GFreeDeleter {
    void operator()(char* text) const { g_free(text); }
};
using GlibText = std::unique_ptr<char, GFreeDeleter>;

}  // namespace

Char decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // Callers must pass at < text.size(); left is checked before any continuation byte is read.
    const std::size_t left = text.size() - at;
    const unsigned char first = byte(0);
    if (first < 0x80) return {first, 1, true};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms and 0xF5 and above would exceed
    // U+10FFFF, so they fall through as invalid.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2, code = first & 0x1F, least = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3, code = first & 0x0F, least = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4, code = first & 0x07, least = 0x10000;
    } else {
        return {};
    }
    if (left < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if (!continuation(byte(i))) return {};
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // The least bound rejects overlong forms: E0 80 80 passes the byte checks but yields 0, below
    // 0x800.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, length, true};
}

std::size_t previous_start(std::string_view text, std::size_t at) {
    if (at == 0) return 0;
    std::size_t start = at - 1;
    // Three steps back cover the longest four-byte sequence.
    for (int back = 0; back < 3 && start > 0 && continuation(text[start]); ++back) --start;
    // Only a well-formed character that ends exactly at `at` counts; otherwise step one byte.
    const Char c = decode(text, start);
    return c.valid && start + c.length == at ? start : at - 1;
}

bool is_valid(std::string_view text) {
    return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

std::string make_valid(std::string_view text) {
    if (is_valid(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const Char c = decode(text, i);
        // A well-formed NUL is replaced too; an invalid byte advances by one since its Char has
        // length 1.
        if (c.valid && c.code != 0) {
            out.append(text.substr(i, c.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += c.length;
    }
    return out;
}

std::string fold(std::string_view text) {
    bool ascii = true;
    // Pure ASCII is lowercased directly, without GLib normalization, which would not change it.
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
        return out;
    }
    const std::string valid = make_valid(text);
    GlibText normal(g_utf8_normalize(valid.data(), static_cast<gssize>(valid.size()),
                                     G_NORMALIZE_DEFAULT_COMPOSE));
    if (!normal)
        return valid;  // cannot happen for valid text; keep the bytes rather than lose them
    GlibText lower(g_utf8_strdown(normal.get(), -1));
    return std::string(lower.get());
}

bool is_word_char(char32_t code) {
    return g_unichar_isalnum(code) || g_unichar_ismark(code);
}

bool is_space(char32_t code) {
    return g_unichar_isspace(code);
}

bool is_opening_punct(char32_t code) {
    const GUnicodeType type = g_unichar_type(code);
    return type == G_UNICODE_OPEN_PUNCTUATION || type == G_UNICODE_INITIAL_PUNCTUATION;
}

}  // namespace korvi_server::utf8
