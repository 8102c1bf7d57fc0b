// Serving the largest asset through the scheme handler against the bare Brotli decoder on the
// same stored bytes: the handler's streaming, fall-backs and content type should cost little.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <memory>
#include <string>

#include "korvi/generated.hpp"
#include "shell/app.hpp"
#include "shell/asset_lookup.hpp"
#include "shell/asset_response.hpp"

namespace korvi_bench {
const shell::AssetTable& bundle_assets();
}

namespace {

// Returns the entry with the most compressed bytes. The strict comparison keeps the first of
// several equal sizes, and front() needs a table with at least one entry.
const shell::AssetEntry& largest(const shell::AssetTable& table) {
    const shell::AssetEntry* largest = &table.entries.front();
    for (const auto& entry : table.entries) {
        if (entry.brotli.size() > largest->brotli.size()) largest = &entry;
    }
    return *largest;
}

void ServeThroughHandler(benchmark::State& state, const shell::AssetTable* table) {
    const shell::AssetEntry& entry = largest(*table);
    // Built from kAppOrigin and the entry's key; the same origin is passed twice more in the call
    // below.
    const std::string address = std::string(shell::kAppOrigin) + std::string(entry.key);
    std::size_t size = 0;
    for (auto _ : state) {
        auto response =
            shell::respond_with_asset(address, shell::kAppOrigin, *table, shell::kAppOrigin);
        size = response.body.size();
        benchmark::DoNotOptimize(response.body.data());
    }
    // Only the last iteration's body size is kept. An empty body marks the run as failed instead
    // of reporting zero throughput.
    if (size == 0) state.SkipWithError("nothing served");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetLabel(std::string(entry.key));
}

void RawBrotliDecoder(benchmark::State& state, const shell::AssetTable* table) {
    const shell::AssetEntry& entry = largest(*table);
    // The decoded size is found once, outside the timed loop, and sets the size of the buffer that
    // each iteration allocates.
    const std::size_t size = shell::brotli_decompress(entry.brotli).value().size();
    for (auto _ : state) {
        // The buffer is left uninitialised, so each iteration times an allocation but no zeroing
        // beside the decode. decoded starts as the buffer's capacity.
        auto out = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        std::size_t decoded = size;
        if (BrotliDecoderDecompress(entry.brotli.size(), entry.brotli.data(), &decoded,
                                    out.get()) != BROTLI_DECODER_RESULT_SUCCESS) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetLabel(std::string(entry.key));
}

// Each table is measured both ways. The bundle runs report in milliseconds and the embedded ones
// in microseconds.
BENCHMARK_CAPTURE(ServeThroughHandler, bundle, &korvi_bench::bundle_assets())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RawBrotliDecoder, bundle, &korvi_bench::bundle_assets())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ServeThroughHandler, embedded, &korvi::generated::assets())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RawBrotliDecoder, embedded, &korvi::generated::assets())
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
