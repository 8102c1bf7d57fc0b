// UTF-8 helpers that accept any bytes: a note may hold invalid sequences and must never be read
// past its end because of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvi_server::utf8 {

// One decoded character: its code point and length in bytes, or `valid == false` with length 1
// for a byte that starts no well-formed sequence (overlong forms and surrogates included).
struct Char {
    char32_t code = 0;
    std::size_t length = 1;
    bool valid = false;
};

Char decode(std::string_view text, std::size_t at);

// The start of the character that ends just before `at` (at most 3 bytes back).
std::size_t previous_start(std::string_view text, std::size_t at);

bool is_valid(std::string_view text);

// The text with every malformed byte (and NUL, which C strings and paths cannot hold) replaced by
// U+FFFD, for answers that must be valid UTF-8.
std::string make_valid(std::string_view text);

// Normalized (NFC) and lowercased, so that names typed on different systems compare equal.
// Malformed bytes are first replaced as by make_valid.
std::string fold(std::string_view text);

// Unicode letter, digit or combining mark.
bool is_word_char(char32_t code);
bool is_space(char32_t code);
// Opening or initial quotation punctuation (Ps, Pi), such as "(" or "«".
bool is_opening_punct(char32_t code);

}  // namespace korvi_server::utf8
