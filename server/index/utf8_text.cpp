/*
 * Decodes UTF-8 one code point at a time, then folds and classifies code points so that text can
 * be matched without regard to case or accents. decode_utf8 never fails: every bad sequence gives
 * U+FFFD and takes one byte. is_word_char counts U+FFFD as a non-word character, so broken bytes
 * split words.
 */
#include "index/utf8_text.hpp"

namespace korvi_server {

CodePoint decode_utf8(std::string_view text, std::size_t at) {
    constexpr CodePoint kBad{0xFFFD, 1};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // Lead bytes 0x80..0xC1 and 0xF5 and above are rejected here. 0xC0 and 0xC1 could only start
    // overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return kBad;
    }
    // A sequence cut short by the end of the text is bad. Only its lead byte is consumed, so the
    // scan resumes at the next byte.
    if (at + length > text.size()) return kBad;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) return kBad;
        value = (value << 6) | (next & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, which is below the minimum of 0x800, so it is an overlong
    // form and bad. ED A0 80 decodes to 0xD800, a surrogate, which is also bad.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kBad;
    return {value, length};
}

namespace {

// Base letters of U+00E0..U+00FF; '.' keeps the letter as it is (æ, ÷, þ).
constexpr std::string_view kLatin1Lower = "aaaaaa.ceeeeiiiidnooooo.ouuuuy.y";

// Base letters of U+0100..U+017F; '.' marks the three ligature-like pairs (Ĳ, Ŋ, Œ) that keep
// their own letter and are only lowered.
constexpr std::string_view kLatinExtendedA =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii..jjkkklllllll"
    "lllnnnnnnn..oooooo..rrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";

static_assert(kLatin1Lower.size() == 0x20 && kLatinExtendedA.size() == 0x80);

}  // namespace

char32_t fold_letter(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xFF) {
        if (c == 0xD7 || c == 0xDF) return c;  // × and ß
        // Capitals 0xC0..0xDE sit 0x20 below their small forms, so they are lowered first and both
        // cases share one table entry: 0xC9 becomes 0xE9, which is entry 9.
        const char32_t lower = c < 0xE0 ? c + 0x20 : c;
        const char base = kLatin1Lower[lower - 0xE0];
        return base == '.' ? lower : static_cast<char32_t>(base);
    }
    if (c >= 0x100 && c <= 0x17F) {
        const char base = kLatinExtendedA[c - 0x100];
        if (base != '.') return static_cast<char32_t>(base);
        // Setting the low bit turns the even capital into the odd small form and leaves the small
        // form as it is.
        return c | 1;  // Ĳ/ĳ, Ŋ/ŋ, Œ/œ: capital even, small odd
    }
    // Greek 0x391..0x3A9 (without 0x3A2) and Cyrillic 0x410..0x42F are lowered by adding 0x20.
    // Cyrillic 0x400..0x40F is lowered by adding 0x50, so 0x401 becomes 0x451.
    if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

bool is_word_char(char32_t c) {
    if (c < 0x80) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    // Between 0x80 and 0xBF only these six code points are word characters. The controls, spaces
    // and signs in that range are not.
    if (c <= 0xBF)
        return c == 0xAA || c == 0xB5 || c == 0xBA || c == 0xB2 || c == 0xB3 || c == 0xB9;
    if (c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows, shapes
    if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
    if (c >= 0xFE30 && c <= 0xFE4F) return false;
    if (c >= 0xFF00 && c <= 0xFF0F) return false;
    if (c >= 0x1F000 && c <= 0x1FAFF) return false;  // emoji and pictographs
    // Anything outside the listed blocks counts as a letter.
    return c != 0xFFFD;
}

}  // namespace korvi_server
