/*
 * Decompresses embedded assets on demand. load_asset finds the entry by key in the sorted table
 * and hands its compressed bytes and recorded size to brotli_decompress. That function feeds the
 * decoder input in slices of at most 4096 bytes and appends each filled output window to a new
 * buffer. Nothing is cached, and a missing key or a failed decode gives nullopt.
 */
#include "shell/asset_lookup.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace shell {

namespace {

// Serves as both the input slice length and the size of the output window on the stack.
constexpr std::size_t kWindow = 4096;

struct DecoderDeleter {
    // Lets unique_ptr destroy the decoder on every return path, the early failures included.
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored,
                                                           std::size_t expected_size) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    // A decoder that cannot be created counts as a failed decode.
    if (!decoder) return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(expected_size != 0 ? expected_size : stored.size());
    std::array<std::uint8_t, kWindow> window;
    const std::uint8_t* next_in = stored.data();
    std::size_t available_in = 0;
    std::size_t unread = stored.size();  // bytes after the input window
    // Together with available_in at 0, this makes the first pass load the first slice; an empty
    // stored span returns nullopt at once.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    for (;;) {
        // Refills only when the decoder has used up its slice, so a result that merely needs more
        // output keeps the remaining input. For example, 10000 stored bytes arrive as 4096, 4096
        // and 1808.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            if (unread == 0) return std::nullopt;  // the stream ends early
            available_in = std::min(kWindow, unread);
            unread -= available_in;
        }
        std::uint8_t* next_out = window.data();
        std::size_t available_out = window.size();
        result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                               &available_out, &next_out, nullptr);
        // Copies whatever the decoder wrote before the result is checked, because a successful
        // pass and a pass that needs more output both leave bytes in the window.
        out.insert(out.end(), window.data(), next_out);
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Trailing bytes may be left in the current slice or not yet sliced at all, so both
            // counters must be zero.
            if (available_in != 0 || unread != 0) return std::nullopt;  // bytes after the stream
            return out;
        }
    }
}

std::optional<std::vector<std::uint8_t>> load_asset(const AssetTable& table, std::string_view key) {
    const AssetEntry* entry = table.find(key);
    if (entry == nullptr) return std::nullopt;
    return brotli_decompress(entry->brotli, entry->size);
}

}  // namespace shell
