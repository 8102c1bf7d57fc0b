#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "index/search_index.hpp"
#include "test_support.hpp"

namespace korvi_server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

NoteFacts note(const std::string& name, const std::string& body) {
    return NoteFacts{
        name + ".md", {1, static_cast<std::int64_t>(body.size()), name}, name, body, {"batch"}, {}};
}

std::int64_t total(const SearchIndex& index, const std::string& query) {
    auto page = index.search({.query = query});
    EXPECT_TRUE(page.ok()) << page.failure().message;
    return page.ok() ? page->total : -1;
}

// The cache file, or (a folder that cannot be made) the index in memory.
class ConcurrentReading : public ::testing::TestWithParam<Storage> {
  protected:
    std::unique_ptr<SearchIndex> open() {
        fs::path file = scratch_.path() / "cache" / "index.sqlite";
        if (GetParam() == Storage::Memory) {
            korvi::testing::write_file(scratch_.path() / "cache", "not a folder");
        }
        auto opened = SearchIndex::open(file);
        EXPECT_TRUE(opened.ok());
        EXPECT_EQ((*opened)->storage(), GetParam());
        return std::move(*opened);
    }
    korvi::testing::ScratchDir scratch_;
};

TEST_P(ConcurrentReading, SearchDoesNotWaitForAnOpenBatch) {
    auto index = open();
    ASSERT_TRUE(index->put(note("Before", "committed words")).ok());
    ASSERT_TRUE(index->begin_batch().ok());
    ASSERT_TRUE(index->put(note("During", "committed words written in the batch")).ok());

    // Another thread searches while the batch is still open; the writer does nothing until it
    // has its answer, so a search that waited for the batch would never return.
    auto reader = std::async(std::launch::async, [&] { return total(*index, "committed"); });
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    // A file index answers from the last commit; one in memory shares the writer's connection.
    EXPECT_EQ(reader.get(), GetParam() == Storage::File ? 1 : 2);

    ASSERT_TRUE(index->commit_batch().ok());
    EXPECT_EQ(total(*index, "committed"), 2);
}

TEST_P(ConcurrentReading, ReadersSeeWholeBatchesWhileAWriterWorks) {
    auto index = open();
    constexpr int kBatches = 15;
    constexpr int kPerBatch = 20;
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::atomic<int> searches{0};

    std::thread writer([&] {
        for (int b = 0; b < kBatches; ++b) {
            if (!index->begin_batch().ok()) ++failures;
            for (int i = 0; i < kPerBatch; ++i) {
                const std::string name = "n" + std::to_string(b) + "-" + std::to_string(i);
                if (!index->put(note(name, "shared words and " + name + " planning")).ok()) {
                    ++failures;
                }
            }
            if (!index->commit_batch().ok()) ++failures;
        }
        writing = false;
    });
    // Three readers on a pool of two connections: one of them always waits its turn.
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            std::int64_t last = 0;
            do {
                auto page = index->search({.query = "shared plan", .limit = 5});
                auto tags = index->tag_counts();
                if (!page.ok() || !tags.ok()) {
                    ++failures;
                    continue;
                }
                // Totals never go back, and a file index only ever shows whole batches.
                if (page->total < last) ++failures;
                if (GetParam() == Storage::File && page->total % kPerBatch != 0) ++failures;
                last = page->total;
                ++searches;
            } while (writing);
        });
    }
    writer.join();
    for (auto& r : readers) r.join();

    EXPECT_EQ(failures, 0);
    EXPECT_GT(searches, 0);
    EXPECT_EQ(total(*index, "shared"), kBatches * kPerBatch);
}

INSTANTIATE_TEST_SUITE_P(Storages, ConcurrentReading,
                         ::testing::Values(Storage::File, Storage::Memory), [](const auto& info) {
                             return info.param == Storage::File ? "File" : "Memory";
                         });

}  // namespace
}  // namespace korvi_server
