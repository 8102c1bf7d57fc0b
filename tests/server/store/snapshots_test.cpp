// Snapshots: kept before a save replaces a note when the newest is older than five minutes,
// listed and read, pruned after thirty days (never a note's newest), moved with their note.
#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace korvi_server::testing {
namespace {

class SnapshotsTest : public StoreTest {
  protected:
    // Saves `text` over whatever the note holds now.
    void save(const std::string& path, const std::string& text) {
        auto saved = store().save(path, text, tag_of(path));
        ASSERT_TRUE(saved.outcome.ok()) << saved.outcome.failure().message;
    }
    std::vector<std::string> texts(const std::string& path) {
        std::vector<std::string> out;
        auto list = store().snapshots(path);
        EXPECT_TRUE(list.ok()) << list.failure().message;
        if (!list) return out;
        for (const auto& info : *list) {
            auto one = store().snapshot(path, info.id);
            EXPECT_TRUE(one.ok()) << one.failure().message;
            if (one) out.push_back(one->text);
        }
        return out;
    }
    using Texts = std::vector<std::string>;
};

TEST_F(SnapshotsTest, KeptWhenTheNewestIsOlderThanFiveMinutes) {
    put("Plan.md", "v1");
    save("Plan.md", "v2");  // no snapshot yet: v1 is kept
    clock_.advance(4 * kMinuteMs);
    save("Plan.md", "v3");  // the newest is 4 minutes old: not due
    clock_.advance(kMinuteMs);
    save("Plan.md", "v4");  // 5 minutes: due, v3 is kept
    clock_.advance(kMinuteMs);
    save("Plan.md", "v5");
    EXPECT_EQ(texts("Plan.md"), (Texts{"v3", "v1"}));

    auto list = store().snapshots("Plan.md");
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].at, kStartMs + 5 * kMinuteMs);
    EXPECT_EQ((*list)[0].id, "20260131T091007000Z-" + version_tag("v3"));
    EXPECT_EQ((*list)[0].tag, version_tag("v3"));
    EXPECT_EQ((*list)[0].size, 2u);
    EXPECT_EQ((*list)[1].at, kStartMs);
}

TEST_F(SnapshotsTest, ASnapshotFromAClockThatWasAheadDoesNotStopThemForGood) {
    put("Plan.md", "v1");
    clock_.advance(kDayMs);
    save("Plan.md", "v2");
    clock_.advance(-kDayMs);  // the clock is put right
    save("Plan.md", "v3");
    EXPECT_EQ(texts("Plan.md"), (Texts{"v1", "v2"}));
}

TEST_F(SnapshotsTest, ReadingAndRestoringOne) {
    put("Plan.md", "original");
    save("Plan.md", "rewritten");
    std::string id = store().snapshots("Plan.md")->front().id;
    auto snapshot = store().snapshot("Plan.md", id);
    ASSERT_TRUE(snapshot.ok());
    EXPECT_EQ(snapshot->text, "original");
    EXPECT_EQ(snapshot->tag, version_tag("original"));
    EXPECT_EQ(snapshot->at, kStartMs);

    EXPECT_EQ(store().snapshot("Plan.md", "20260131T090507000Z-0000000000000000").failure().code,
              "not-found");
    EXPECT_EQ(store().snapshot("Plan.md", "../../Plan").failure().code, "not-found");
    EXPECT_EQ(store().snapshot("Other.md", id).failure().code, "not-found");
    EXPECT_TRUE(store().snapshots("Never saved.md")->empty());

    // Restoring is a save: stale tags are refused, and the text it replaces is kept in turn.
    EXPECT_EQ(
        store().restore_snapshot("Plan.md", id, version_tag("original")).outcome.failure().code,
        "stale");
    clock_.advance(10 * kMinuteMs);
    auto restored = store().restore_snapshot("Plan.md", id, tag_of("Plan.md"));
    ASSERT_TRUE(restored.outcome.ok()) << restored.outcome.failure().message;
    EXPECT_EQ(text_of("Plan.md"), "original");
    EXPECT_EQ(texts("Plan.md"), (Texts{"rewritten", "original"}));
}

TEST_F(SnapshotsTest, PruneRemovesOldOnesButNeverANotesNewest) {
    put("Busy.md", "b0");
    put("Idle.md", "i0");
    put("Sub/Deep.md", "d0");
    save("Idle.md", "i1");  // its only snapshot, soon very old
    save("Sub/Deep.md", "d1");
    for (int i = 1; i <= 3; ++i) {
        save("Busy.md", "b" + std::to_string(i));
        clock_.advance(10 * kDayMs);
    }
    // Busy's snapshots are now 30, 20 and 10 days old (b0, b1, b2).
    clock_.advance(kMinuteMs);
    auto pruned = store().prune_snapshots();
    ASSERT_TRUE(pruned.ok());
    EXPECT_EQ(*pruned, 1u);
    EXPECT_EQ(texts("Busy.md"), (Texts{"b2", "b1"}));
    EXPECT_EQ(texts("Idle.md"), (Texts{"i0"}));
    EXPECT_EQ(texts("Sub/Deep.md"), (Texts{"d0"}));

    // A deleted note keeps its newest snapshot too; opening the store prunes as well.
    ASSERT_TRUE(store().remove("Busy.md", std::nullopt).outcome.ok());
    clock_.advance(100 * kDayMs);
    open_store();
    EXPECT_EQ(texts("Busy.md"), (Texts{"b2"}));
}

TEST_F(SnapshotsTest, SnapshotsFollowAMovedNoteOrFolder) {
    put("Ideas/Plan.md", "p0");
    put("Ideas/Sub/Other.md", "o0");
    save("Ideas/Plan.md", "p1");
    save("Ideas/Sub/Other.md", "o1");

    ASSERT_TRUE(store().move("Ideas/Plan.md", "Projects/Plan 2026.md").ok());
    EXPECT_EQ(texts("Projects/Plan 2026.md"), (Texts{"p0"}));
    EXPECT_TRUE(texts("Ideas/Plan.md").empty());

    ASSERT_TRUE(store().move("Ideas", "Archive/Ideas").ok());
    EXPECT_EQ(texts("Archive/Ideas/Sub/Other.md"), (Texts{"o0"}));
    EXPECT_TRUE(texts("Ideas/Sub/Other.md").empty());
    EXPECT_FALSE(there(".korvi/snapshots/Ideas"));  // nothing left behind

    // Moving onto a name that has snapshots of its own (an earlier note of that name) keeps both.
    put("A.md", "a0");
    save("A.md", "a1");
    ASSERT_TRUE(store().remove("A.md", std::nullopt).outcome.ok());
    clock_.advance(kMinuteMs);
    put("B.md", "b0");
    save("B.md", "b1");
    ASSERT_TRUE(store().move("B.md", "A.md").ok());
    EXPECT_EQ(texts("A.md"), (Texts{"b0", "a0"}));
}

}  // namespace
}  // namespace korvi_server::testing
