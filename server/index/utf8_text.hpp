// Small UTF-8 helpers for matching typed text against titles without a Unicode library.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvi_server {

struct CodePoint {
    char32_t value = 0;
    std::size_t bytes = 1;  // how many bytes of the text it took
};

// The code point starting at text[at] (at < text.size()). A byte that does not start a valid
// sequence (stray continuation, overlong form, surrogate, past U+10FFFF, cut short) gives U+FFFD
// and takes one byte, so a scan always moves on.
CodePoint decode_utf8(std::string_view text, std::size_t at);

// How many UTF-16 code units the code point takes (as JavaScript counts string positions).
inline int utf16_units(char32_t c) {
    return c >= 0x10000 ? 2 : 1;
}

// The letter to compare without case and without accents: lower case, and the letters of Latin-1
// and Latin Extended-A reduced to their base letter (É → e, ł → l). Greek and Cyrillic capitals
// are lowered. Anything else is returned unchanged.
char32_t fold_letter(char32_t c);

// Letters and digits (with everything outside ASCII taken as letters, except the common
// punctuation, space and symbol blocks): what a word is made of.
bool is_word_char(char32_t c);

}  // namespace korvi_server
