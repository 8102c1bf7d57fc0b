/*
 * Tests shell::brotli_decompress and load_asset against data compressed during the test with the
 * Brotli encoder. sample builds repeatable input: highly compressible text or incompressible
 * noise. The round-trip cases show which streams decode and which are refused. The lookup test
 * checks that each load decodes into a new buffer, that keys need their leading slash, and that
 * unknown keys give nothing.
 */
#include "shell/asset_lookup.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes compress(const Bytes& input) {
    // The buffer starts at the encoder's worst-case size; BrotliEncoderCompress writes the real
    // size back into `size`, and the vector is shrunk to it.
    Bytes out(BrotliEncoderMaxCompressedSize(input.size()));
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                                      input.data(), &size, out.data()));
    out.resize(size);
    return out;
}

// Text that compresses well, so the output outgrows the stored size many times over and crosses
// many 4096-byte windows; and noise that does not compress at all.
Bytes sample(std::size_t size, bool noise) {
    // A fixed seed of 7 gives the same bytes on every run, so failures can be reproduced.
    std::mt19937 random(7);
    Bytes bytes(size);
    for (auto& byte : bytes) {
        // The literal has 30 characters before its terminator, so `% 30` picks one of them and
        // never the terminating zero.
        byte = noise ? static_cast<std::uint8_t>(random())
                     : static_cast<std::uint8_t>("const note = { title, body };\n"[random() % 30]);
    }
    return bytes;
}

TEST(BrotliDecompress, RoundTripsAndRefusesBrokenStreams) {
    const Bytes text = sample(300'000, false);
    const Bytes noise = sample(20'000, true);
    const Bytes packed_text = compress(text);
    const Bytes packed_noise = compress(noise);
    // A single extra zero byte after a complete stream must be enough to make decoding fail.
    Bytes with_tail = packed_text;
    with_tail.push_back(0);

    struct Case {
        const char* name;
        Bytes stored;
        std::size_t expected_size;  // a hint only: a wrong one changes nothing
        std::optional<Bytes> expected;
    };
    // The size hint may be wrong in either direction. A stream that encodes empty data gives an
    // empty buffer, but input with no bytes at all is refused, as are a stream cut at 5000 bytes
    // and plain text.
    const Case cases[] = {
        {"text", packed_text, 0, text},
        {"text of known size", packed_text, text.size(), text},
        {"text, size too small", packed_text, 1, text},
        {"text, size too large", packed_text, 10 * text.size(), text},
        {"noise", packed_noise, 0, noise},
        {"empty file", compress({}), 0, Bytes{}},
        {"no bytes at all", {}, 0, std::nullopt},
        {"truncated", Bytes(packed_text.begin(), packed_text.begin() + 5000), 0, std::nullopt},
        {"bytes after the stream", with_tail, text.size(), std::nullopt},
        {"not brotli", Bytes{'h', 'e', 'l', 'l', 'o'}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::brotli_decompress(c.stored, c.expected_size), c.expected) << c.name;
    }
}

TEST(BrotliDecompress, EveryLookupIsAFreshBuffer) {
    const Bytes text = sample(10'000, false);
    const Bytes stored = compress(text);
    const shell::AssetEntry entries[] = {{"/a.txt", stored}};
    const shell::AssetTable table{entries, {}};
    auto first = shell::load_asset(table, "/a.txt");
    ASSERT_TRUE(first);
    (*first)[0] ^= 0xff;  // a caller may change its copy
    EXPECT_EQ(shell::load_asset(table, "/a.txt"), text);
    // Keys are looked up exactly as stored, leading slash included.
    EXPECT_EQ(shell::load_asset(table, "a.txt"), std::nullopt);
    EXPECT_EQ(shell::load_asset(table, "/b.txt"), std::nullopt);
}

}  // namespace
