// Z85 against the ZeroMQ reference vector, and the invoke key made from it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "shell/invoke_key.hpp"
#include "shell/z85.hpp"

namespace {

TEST(Z85, EncodesTheReferenceVectorsAndRefusesPartialGroups) {
    const std::array<std::uint8_t, 8> hello{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(shell::z85_encode(hello), "HelloWorld");
    const std::array<std::uint8_t, 8> edges{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(shell::z85_encode(edges), "00000%nSc0");
    EXPECT_EQ(shell::z85_encode({}), "");
    const std::array<std::uint8_t, 5> odd{};
    EXPECT_EQ(shell::z85_encode(odd), std::nullopt);
}

TEST(InvokeKey, IsTwentyZ85CharactersAndFreshEachTime) {
    const std::string alphabet =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    const std::string first = shell::make_invoke_key();
    EXPECT_EQ(first.size(), 20u);
    EXPECT_EQ(first.find_first_not_of(alphabet), std::string::npos);
    EXPECT_NE(first, shell::make_invoke_key());
}

}  // namespace
