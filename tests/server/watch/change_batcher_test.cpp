// Batching of the watcher's observations, run on a made-up clock.
#include "watch/change_batcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvi_server {
namespace {

using std::chrono::milliseconds;
using TimePoint = ChangeBatcher::TimePoint;

// What a step feeds the batcher: a touched path, a rename, or a request to resync.
enum class Kind { Touch, Rename, Resync };

struct Step {
    int at;  // milliseconds from the start
    Kind kind;
    std::string path;  // the touched path, the rename's source, or the resync's reason
    // The rename's target; left empty for the other kinds.
    std::string to = {};
};

// A batch as observed: the millisecond it was taken relative to the start, and its contents,
// compared field by field with a case's expected list.
struct Emitted {
    int at;
    std::set<std::string> touched;
    std::vector<Rename> renames = {};
    // Defaulted so expected entries need to list only the fields they use.
    bool resync = false;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<Emitted> expected;
};

// Renders batches one per line for failure messages, so a mismatch shows what actually came out.
std::string describe(const std::vector<Emitted>& batches) {
    std::string text;
    for (const auto& batch : batches) {
        text += "at " + std::to_string(batch.at) + (batch.resync ? " resync" : "") + " {";
        for (const auto& path : batch.touched) text += path + ",";
        text += "} [";
        for (const auto& rename : batch.renames) text += rename.from + "->" + rename.to + ",";
        text += "]\n";
    }
    return text;
}

// Feeds the steps at their times and takes every batch the moment it is due.
std::vector<Emitted> run(const std::vector<Step>& steps, BatchTiming timing = {}) {
    // A default TimePoint is the epoch; step times are offsets from it, so `at` values read
    // directly as milliseconds.
    const TimePoint start{};
    ChangeBatcher batcher(timing);
    std::vector<Emitted> emitted;
    // Takes every batch whose due time is at or before `now`, each exactly at its due time, so
    // recorded times are the due times.
    auto drain_until = [&](TimePoint now) {
        while (auto due = batcher.due()) {
            if (*due > now) break;
            // Asking one millisecond early must yield nothing, proving due() reports the earliest
            // moment a batch can be taken.
            EXPECT_FALSE(batcher.take(*due - milliseconds(1))) << "taken before it was due";
            auto batch = batcher.take(*due);
            EXPECT_TRUE(batch);
            if (!batch) break;
            int at =
                static_cast<int>(std::chrono::duration_cast<milliseconds>(*due - start).count());
            emitted.push_back(Emitted{at, batch->touched, batch->renames, batch->resync});
            // A resync batch always carries a reason, and a normal batch never does.
            EXPECT_EQ(batch->resync, !batch->reason.empty());
        }
    };
    for (const auto& step : steps) {
        TimePoint now = start + milliseconds(step.at);
        // Draining first means a batch due at the step's very instant goes out without the step's
        // change.
        drain_until(now);
        switch (step.kind) {
            case Kind::Touch:
                batcher.touched(step.path, now);
                break;
            case Kind::Rename:
                batcher.renamed(step.path, step.to, now);
                break;
            case Kind::Resync:
                batcher.resync(step.path, now);
                break;
        }
    }
    // After the last step, every remaining batch is drained; nothing may be pending afterwards.
    drain_until(TimePoint::max());
    EXPECT_FALSE(batcher.due());
    return emitted;
}

bool operator==(const Emitted& a, const Emitted& b) {
    return a.at == b.at && a.touched == b.touched && a.renames == b.renames && a.resync == b.resync;
}

// Touches n0.md, n1.md, ... every_ms apart from from_ms; an every_ms of 0 puts them all at one
// instant.
std::vector<Step> touches(int count, int from_ms, int every_ms) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        steps.push_back({from_ms + i * every_ms, Kind::Touch, "n" + std::to_string(i) + ".md"});
    }
    return steps;
}

// The names touches() produces for indexes first to first+count-1.
std::set<std::string> names(int first, int count) {
    std::set<std::string> result;
    for (int i = first; i < first + count; ++i) result.insert("n" + std::to_string(i) + ".md");
    return result;
}

TEST(ChangeBatcher, CoalescesTimesAndRewritesPathsAcrossRenames) {
    // These cases imply a quiet period of 100 ms and a maximum delay of 500 ms. Writes at 0, 60
    // and 120 go at 220, the last write plus 100. A touch every 50 ms is never quiet, so the first
    // batch is cut at 500; n10 arrives at 500, just after that drain, and starts a batch cut at
    // 1000. A rename rewrites the batch's earlier paths, including those under a renamed folder.
    const std::vector<Case> cases = {
        {"one change goes after the quiet period", {{0, Kind::Touch, "a.md"}}, {{100, {"a.md"}}}},
        {"repeated writes to one file are one path, sent once the writes stop",
         {{0, Kind::Touch, "a.md"}, {60, Kind::Touch, "a.md"}, {120, Kind::Touch, "a.md"}},
         {{220, {"a.md"}}}},
        {"changes further apart than the quiet period are separate batches",
         {{0, Kind::Touch, "a.md"}, {150, Kind::Touch, "b.md"}},
         {{100, {"a.md"}}, {250, {"b.md"}}}},
        {"a steady trickle still flows at the maximum delay",
         touches(20, 0, 50),
         {{500, names(0, 10)}, {1000, names(10, 10)}}},
        {"a file written then renamed is looked at under its new name",
         {{0, Kind::Touch, "a.md"}, {10, Kind::Rename, "a.md", "b.md"}},
         {{110, {"b.md"}, {{"a.md", "b.md"}}}}},
        {"a new file at the old name after a rename is looked at too",
         {{0, Kind::Rename, "a.md", "b.md"}, {10, Kind::Touch, "a.md"}},
         {{110, {"a.md", "b.md"}, {{"a.md", "b.md"}}}}},
        {"a folder's rename carries the paths below it, not its look-alike neighbours",
         {{0, Kind::Touch, "X/n.md"},
          {1, Kind::Touch, "X/sub/deep.md"},
          {2, Kind::Touch, "X y.md"},
          {3, Kind::Touch, "X0.md"},
          {4, Kind::Touch, "X"},
          {5, Kind::Touch, "Xa/n.md"},
          {6, Kind::Rename, "X", "Y"}},
         {{106, {"Y", "Y/n.md", "Y/sub/deep.md", "X y.md", "X0.md", "Xa/n.md"}, {{"X", "Y"}}}}},
        {"renames stay in the order they happened, each carrying what the last one moved",
         {{0, Kind::Touch, "a.md"},
          {1, Kind::Rename, "a.md", "b.md"},
          {2, Kind::Rename, "b.md", "c.md"},
          {3, Kind::Rename, "c.md", "a.md"}},
         {{103, {"a.md"}, {{"a.md", "b.md"}, {"b.md", "c.md"}, {"c.md", "a.md"}}}}},
        {"a resync swallows the batch's paths and whatever else comes before it goes",
         {{0, Kind::Touch, "a.md"},
          {10, Kind::Resync, "overflow"},
          {20, Kind::Touch, "b.md"},
          {30, Kind::Rename, "b.md", "c.md"},
          {200, Kind::Touch, "d.md"}},
         {{130, {}, {}, true}, {300, {"d.md"}}}},
    };
    // Each case runs on a fresh batcher.
    for (const auto& test : cases) {
        auto got = run(test.steps);
        EXPECT_EQ(got, test.expected) << test.name << "\ngot:\n" << describe(got);
    }
}

TEST(ChangeBatcher, TooManyPathsInOneBatchBecomeOneResync) {
    BatchTiming timing;
    timing.max_paths = 256;
    // Touched paths and renames both count, and a path touched twice counts once.
    // 254 touched, the rename and its target: 256.
    auto exactly_at_limit = touches(254, 0, 0);
    // Each touch produces a distinct name, n0.md to n253.md, all at time zero.
    exactly_at_limit.push_back({1, Kind::Rename, "x.md", "y.md"});
    exactly_at_limit.push_back({2, Kind::Touch, "n0.md"});
    auto got = run(exactly_at_limit, timing);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].resync);
    // 255 touched: the 254 names plus the rename's target y.md; the re-touched n0.md adds nothing.
    EXPECT_EQ(got[0].touched.size(), 255u);
    EXPECT_EQ(got[0].renames.size(), 1u);

    auto one_over = exactly_at_limit;
    // A 257th path turns the whole batch into a resync that keeps no paths or renames.
    one_over.push_back({3, Kind::Touch, "one-more.md"});
    got = run(one_over, timing);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].resync);
    EXPECT_TRUE(got[0].touched.empty());
    EXPECT_TRUE(got[0].renames.empty());

    // A burst of a thousand changes within a few hundred milliseconds is one resync, not a flood.
    std::vector<Step> burst;
    for (int i = 0; i < 1000; ++i) {
        // Integer division spreads the thousand touches over 0 to 299 ms, about three per
        // millisecond; the last one, i = 999, lands at 999 * 3 / 10 = 299.
        burst.push_back({i * 3 / 10, Kind::Touch, "burst/" + std::to_string(i) + ".md"});
    }
    got = run(burst, timing);
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_TRUE(got[0].resync);
    // Due at the last touch plus the quiet period, within the maximum delay.
    EXPECT_EQ(got[0].at, 299 + 100);
}

TEST(ChangeBatcher, ResyncCarriesTheFirstReason) {
    ChangeBatcher batcher;
    const TimePoint start{};
    // An empty batcher has nothing due and gives nothing when asked.
    EXPECT_FALSE(batcher.due());
    EXPECT_FALSE(batcher.take(start));
    batcher.resync("the notes folder was deleted or moved away", start);
    // A second resync in the same batch leaves the first reason in place.
    batcher.resync("the notes folder is back", start + milliseconds(10));
    // The last change at 10 plus the quiet 100 gives 110.
    auto batch = batcher.take(start + milliseconds(110));
    ASSERT_TRUE(batch);
    EXPECT_TRUE(batch->resync);
    EXPECT_EQ(batch->reason, "the notes folder was deleted or moved away");

    // The next batch starts clean.
    batcher.touched("a.md", start + milliseconds(200));
    // The touch at 200 plus the quiet 100.
    batch = batcher.take(start + milliseconds(300));
    ASSERT_TRUE(batch);
    EXPECT_FALSE(batch->resync);
    EXPECT_EQ(batch->reason, "");
    EXPECT_EQ(batch->touched, std::set<std::string>{"a.md"});
}

}  // namespace
}  // namespace korvi_server
