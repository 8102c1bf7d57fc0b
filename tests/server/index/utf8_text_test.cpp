/*
 * Checks decode_utf8 and fold_letter on single code points. Every invalid sequence decodes to
 * U+FFFD and consumes one byte, so a caller can step past it and resume, while a genuine encoded
 * U+FFFD keeps all three bytes.
 */
#include "index/utf8_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvi_server {
namespace {

TEST(Utf8Text, DecodesValidSequencesAndStepsOverBrokenOnes) {
    struct Case {
        std::string text;
        char32_t value;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"a", U'a', 1},
        {"é", U'é', 2},
        {"€", U'€', 3},
        {"😀", U'😀', 4},
        {"\xEF\xBF\xBD", 0xFFFD, 3},      // a real replacement character
        {"\x80", 0xFFFD, 1},              // a stray continuation byte
        {"\xC0\xAF", 0xFFFD, 1},          // an overlong '/'
        {"\xED\xA0\x80", 0xFFFD, 1},      // a surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1},  // past U+10FFFF
        {"\xE2\x82", 0xFFFD, 1},          // cut short
        {"\xC3(", 0xFFFD, 1},             // a lead byte without its continuation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CodePoint decoded = decode_utf8(c.text, 0);
        EXPECT_EQ(decoded.value, c.value);
        EXPECT_EQ(decoded.bytes, c.bytes);
    }
}

// Letters with no single plain base, like Æ and Œ, are only lower-cased; ß, × and 中 stay as they
// are, and Greek and Cyrillic are lower-cased with their marks kept, as Ё to ё shows.
TEST(Utf8Text, FoldsCaseAndLatinAccents) {
    const std::pair<char32_t, char32_t> cases[] = {
        {U'A', U'a'}, {U'z', U'z'}, {U'É', U'e'}, {U'ñ', U'n'},   {U'Ø', U'o'},
        {U'ÿ', U'y'}, {U'Æ', U'æ'}, {U'ß', U'ß'}, {U'×', U'×'},   {U'Ł', U'l'},
        {U'ő', U'o'}, {U'Ž', U'z'}, {U'ſ', U's'}, {U'Œ', U'œ'},   {U'Ω', U'ω'},
        {U'Я', U'я'}, {U'Ё', U'ё'}, {U'ω', U'ω'}, {U'中', U'中'},
    };
    for (const auto& [letter, folded] : cases) {
        EXPECT_EQ(fold_letter(letter), folded) << static_cast<unsigned>(letter);
    }
}

}  // namespace
}  // namespace korvi_server
