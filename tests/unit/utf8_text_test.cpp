#include "shell/utf8_text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(PercentDecode, DecodesEscapesAndReplacesInvalidUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"icons%2Ficon.svg", "icons/icon.svg"},
        {"caf%C3%A9", "caf\u00e9"},
        {"%e2%82%ac", "\u20ac"},
        {"%F0%9F%93%9D", "\U0001F4DD"},
        {"a%20b+c", "a b+c"},
        {"%FF", "\uFFFD"},
        {"a%C3", "a\uFFFD"},
        {"%C3(", "\uFFFD("},
        {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate half is not UTF-8
        {"%C0%AF", "\uFFFD\uFFFD"},           // nor is an overlong "/"
        {"x%00y", "x\0y"s},
        // Escapes that are not two hex digits stay as written.
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%41", "%zzA"},
        {"%%41", "%A"},
        {"", ""},
        // Raw bytes are checked too.
        {"raw\xFF", "raw\uFFFD"},
    };
    for (const auto& [encoded, decoded] : cases) {
        EXPECT_EQ(shell::percent_decode(encoded), decoded) << encoded;
    }
}

TEST(ValidUtf8, KeepsValidTextAndZerosAndReplacesTheRest) {
    EXPECT_EQ(shell::valid_utf8("caf\u00e9 \U0001F4DD"), "caf\u00e9 \U0001F4DD");
    EXPECT_EQ(shell::valid_utf8("a\xFF"
                                "b\0c\xC3"s),
              "a\uFFFDb\0c\uFFFD"s);
    EXPECT_EQ(shell::valid_utf8("\0\0"s), "\0\0"s);
}

}  // namespace
