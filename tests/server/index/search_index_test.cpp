/*
 * Exercises SearchIndex end to end against a SQLite file in a scratch folder: ranking, query
 * handling, snippets, folder and tag filters, paging, replacement and removal, reopening, recovery
 * from a version change or a damaged file, the fallback to memory storage, batches and memory
 * reporting. The fixture opens the index at cache/index.sqlite under its ScratchDir, fills it
 * inside one begin/commit batch, and reduces a result page to its paths. Tests that reopen let the
 * first index leave its scope before opening again, and tests that damage the file write to it
 * only while no index holds it.
 */
#include "index/search_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace korvi_server {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Title and stamp are built from path and body before either is moved into the result. Title is
// the file stem, so "b/Two.md" gets "Two". The stamp's size is the body's byte count and its tag
// is "tag-of-" plus the path, so two calls with the same path and body give equal stamps, which
// KeepsStampsAcrossRestarts compares.
NoteFacts note(std::string path, std::string body, std::vector<std::string> tags = {},
               std::vector<LinkFact> links = {}) {
    std::string title = fs::path(path).stem().string();
    NoteStamp stamp{1765584000123, static_cast<std::int64_t>(body.size()), "tag-of-" + path};
    return NoteFacts{std::move(path), std::move(stamp), std::move(title),
                     std::move(body), std::move(tags),  std::move(links)};
}

class SearchIndexTest : public ::testing::Test {
  protected:
    // The cache folder is not created here; FallsBackToATemporaryIndex puts a plain file at that
    // folder's path.
    fs::path file() const { return scratch_.path() / "cache" / "index.sqlite"; }

    // On failure the message is reported as a non-fatal expectation and null is returned instead
    // of an index.
    std::unique_ptr<SearchIndex> open(IndexOptions options = {}) {
        auto opened = SearchIndex::open(file(), options);
        EXPECT_TRUE(opened.ok()) << opened.failure().message;
        return opened.ok() ? std::move(*opened) : nullptr;
    }

    // An ASSERT here returns only from this helper, not from the calling test, which goes on after
    // a failed put or commit.
    void put_all(SearchIndex& index, const std::vector<NoteFacts>& notes) {
        ASSERT_TRUE(index.begin_batch().ok());
        for (const NoteFacts& n : notes) ASSERT_TRUE(index.put(n).ok()) << n.path;
        ASSERT_TRUE(index.commit_batch().ok());
    }

    // The paths found for a query, best first.
    std::vector<std::string> found(const SearchIndex& index, SearchRequest request) {
        auto page = index.search(request);
        EXPECT_TRUE(page.ok()) << request.query << ": " << page.failure().message;
        std::vector<std::string> paths;
        if (page.ok()) {
            for (const SearchHit& hit : page->results) paths.push_back(hit.path);
        }
        return paths;
    }
    // Wraps the bare query in a request whose folder, tags, limit and offset keep their defaults.
    std::vector<std::string> found(const SearchIndex& index, std::string query) {
        return found(index, SearchRequest{.query = std::move(query)});
    }

    korvi::testing::ScratchDir scratch_;
};

// "plan" occurs only in Plan.md's title, but five times in Other.md's body; Plan.md must still
// rank first, so one title match outweighs repeated body matches.
TEST_F(SearchIndexTest, TitlesWeighMoreThanBodies) {
    auto index = open();
    put_all(*index, {note("Other.md", "The plan, the plan and again the plan: plan plan."),
                     note("Plan.md", "Nothing about it here, only a long body of other words."),
                     note("Unrelated.md", "Nothing to find.")});
    EXPECT_THAT(found(*index, "plan"), ElementsAre("Plan.md", "Other.md"));

    auto page = index->search({.query = "plan"});
    ASSERT_TRUE(page.ok());
    // Higher scores rank first and a body-only match still scores above zero.
    EXPECT_GT(page->results[0].score, page->results[1].score);
    EXPECT_GT(page->results[1].score, 0);
}

// Results are sorted before comparing, so only which notes match is checked, not their order.
TEST_F(SearchIndexTest, MatchesPrefixesPhrasesExclusionsCaseAndAccents) {
    auto index = open();
    put_all(*index, {note("a.md", "We are planning the launch plan of the Café."),
                     note("b.md", "Launch first; the plan comes later. Crème brûlée."),
                     note("c.md", "A draft plan for the launch."),
                     note("d.md", "The ΣΟΦΙΑ archive, in Greek capitals.")});
    struct Case {
        const char* query;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"plan", {"a.md", "b.md", "c.md"}},
        {"planning", {"a.md"}},
        {"PLANN", {"a.md"}},  // a prefix, in any case
        {"\"launch plan\"", {"a.md"}},
        {"launch plan", {"a.md", "b.md", "c.md"}},
        {"plan -draft", {"a.md", "b.md"}},
        {"plan -\"launch plan\"", {"b.md", "c.md"}},
        {"cafe", {"a.md"}},
        {"creme brulee", {"b.md"}},
        {"σοφια", {"d.md"}},
        {"launc -pla", {"a.md", "b.md", "c.md"}},  // an excluded word is whole, not a prefix
    };
    // For example, unquoted "launch plan" matches all three notes because each word may appear
    // anywhere, while the quoted phrase needs the two words adjacent, as only a.md has them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto paths = found(*index, c.query);
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, c.paths);
    }
}

// The first list must each come back ok, whatever they find; the second list has no letter or
// digit left to search for and must be refused with "bad-query".
TEST_F(SearchIndexTest, HostileQueriesNeverFail) {
    auto index = open();
    put_all(*index,
            {note("Plan.md", "Plan AND launch OR not NEAR the title: a body (with) ^stuff")});
    for (const char* query : {"AND",
                              "OR",
                              "NOT",
                              "NEAR",
                              "plan AND",
                              "OR plan",
                              "NOT NOT",
                              "NEAR(plan launch)",
                              "plan NEAR/2 launch",
                              "\"plan",
                              "plan\"",
                              "title:plan",
                              "body : plan",
                              "{title}: plan",
                              "^plan",
                              "plan*",
                              "*plan",
                              "p*l*a*n",
                              "(plan",
                              "plan)",
                              "((plan))",
                              "plan + launch",
                              "-plan launch",
                              "'plan'",
                              "plan; DROP TABLE notes",
                              "%_plan",
                              "\\\"plan\\\"",
                              "plan -",
                              "- -plan x",
                              "\xF0\x9F\x98\x80",
                              "a\x01"
                              "b"}) {
        SCOPED_TRACE(query);
        auto page = index->search({.query = query});
        EXPECT_TRUE(page.ok()) << page.failure().message;
    }
    // Nothing left to look for is the person's mistake, said as such; never a failure of FTS5.
    for (const char* query : {"", "  ", "\"\"\"", "\"", "* ^ :", "()", "-plan", "\xFF\xFE"}) {
        SCOPED_TRACE(query);
        auto page = index->search({.query = query});
        ASSERT_FALSE(page.ok());
        EXPECT_EQ(page.failure().code, "bad-query");
    }
    // "title:plan" stays one term rather than a column filter and finds nothing here, while with a
    // space both words are matched separately.
    EXPECT_THAT(found(*index, "NOT"), ElementsAre("Plan.md"));  // a word like any other
    EXPECT_THAT(found(*index, "title:plan"), IsEmpty());        // not a column filter
    EXPECT_THAT(found(*index, "title: plan"), ElementsAre("Plan.md"));
}

// Sixty filler words before the match and sixty after force the snippet to be cut at both ends.
TEST_F(SearchIndexTest, SnippetsMarkTheMatchedWords) {
    auto index = open();
    std::string long_body;
    for (int i = 0; i < 60; ++i) long_body += "filler ";
    long_body += "\nwe are planning the <b>launch</b> & more\n";
    for (int i = 0; i < 60; ++i) long_body += "padding ";
    put_all(*index, {note("Plan.md", long_body), note("Title only.md", "Body without it.")});

    auto page = index->search({.query = "plan launch"});
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page->results.size(), 1u);
    std::vector<std::string> marked;
    std::string whole;
    for (const SnippetPiece& piece : page->results[0].snippet) {
        if (piece.marked) marked.push_back(piece.text);
        whole += piece.text;
    }
    // A prefix query marks the whole word it matched, so "plan" marks "planning".
    EXPECT_THAT(marked, ElementsAre("planning", "launch"));  // the whole word of a prefix match
    EXPECT_THAT(whole, ::testing::HasSubstr("we are planning the <b>launch</b> & more"));
    EXPECT_TRUE(whole.starts_with("…")) << whole;  // cut from a longer body
    EXPECT_TRUE(whole.ends_with("…")) << whole;
    // The body's newlines are flattened out of the snippet.
    EXPECT_EQ(whole.find('\n'), std::string::npos);

    // "Title only.md" matches only through its title; its short body comes back whole with nothing
    // marked.
    auto by_title = index->search({.query = "title"});
    ASSERT_TRUE(by_title.ok());
    ASSERT_EQ(by_title->results.size(), 1u);
    EXPECT_THAT(by_title->results[0].snippet, ElementsAre(SnippetPiece{"Body without it.", false}));
}

// A folder matches whole path segments only: "Proj" finds nothing, and "Projects2/Plan.md" and
// "Projects.md" are left out of "Projects".
TEST_F(SearchIndexTest, FiltersByFolderAtSegmentBoundaries) {
    auto index = open();
    put_all(*index, {note("Projects/Plan.md", "plan"), note("Projects/Sub/Plan.md", "plan"),
                     note("Projects2/Plan.md", "plan"), note("Projects.md", "plan"),
                     note("100%_done/Plan.md", "plan"), note("100%Xdone/Plan.md", "plan"),
                     note("100%_doneX/Plan.md", "plan"), note("a_b/Plan.md", "plan"),
                     note("aXb/Plan.md", "plan"), note("Plan.md", "plan")});
    struct Case {
        const char* folder;
        std::vector<std::string> paths;
    };
    // The "%" and "_" cases check that those characters match only themselves; the X variants
    // would also match if they worked as SQL LIKE wildcards.
    const Case cases[] = {
        {"Projects", {"Projects/Plan.md", "Projects/Sub/Plan.md"}},
        {"Projects/", {"Projects/Plan.md", "Projects/Sub/Plan.md"}},
        {"/Projects/Sub", {"Projects/Sub/Plan.md"}},
        {"100%_done", {"100%_done/Plan.md"}},
        {"a_b", {"a_b/Plan.md"}},
        {"Proj", {}},
        {"Missing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        auto paths = found(*index, SearchRequest{.query = "plan", .folder = c.folder});
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, c.paths);
    }
    // An empty folder applies no filter, so all ten notes are found.
    EXPECT_EQ(found(*index, SearchRequest{.query = "plan", .folder = ""}).size(), 10u);
}

// Tags are lower-cased, a leading "#" is dropped, and each nested tag also counts toward every
// parent. "project" counts 4: a.md through Project/Korvi, b.md once despite two tags, c.md through
// #project/other/deep, and e.md; d.md has none.
TEST_F(SearchIndexTest, TagsNestCountAndFilter) {
    auto index = open();
    put_all(*index, {note("a.md", "plan", {"Project/Korvi", "urgent"}),
                     note("b.md", "plan", {"project", "project/korvi"}),
                     note("c.md", "plan", {"#project/other/deep"}), note("d.md", "plan", {}),
                     note("e.md", "other", {"project"})});

    auto counts = index->tag_counts();
    ASSERT_TRUE(counts.ok());
    std::vector<std::pair<std::string, std::int64_t>> seen;
    for (const TagCount& t : *counts) seen.emplace_back(t.tag, t.count);
    // Counts come back ordered by tag name.
    EXPECT_THAT(seen, ElementsAre(std::pair<std::string, std::int64_t>{"project", 4},
                                  std::pair<std::string, std::int64_t>{"project/korvi", 2},
                                  std::pair<std::string, std::int64_t>{"project/other", 1},
                                  std::pair<std::string, std::int64_t>{"project/other/deep", 1},
                                  std::pair<std::string, std::int64_t>{"urgent", 1}));

    EXPECT_THAT(*index->notes_with_tag("#PROJECT/korvi"), ElementsAre("a.md", "b.md"));
    // notes_with_tag ignores any query, so e.md is listed even though its body lacks "plan".
    EXPECT_THAT(*index->notes_with_tag("project"), ElementsAre("a.md", "b.md", "c.md", "e.md"));
    EXPECT_THAT(*index->notes_with_tag("proj"), IsEmpty());

    // Here e.md drops out because its body does not match "plan". Several tags must all apply, and
    // a repeated tag adds no further condition.
    const auto with_tags = [&](std::vector<std::string> tags) {
        auto paths = found(*index, SearchRequest{.query = "plan", .tags = std::move(tags)});
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    EXPECT_THAT(with_tags({"project"}), ElementsAre("a.md", "b.md", "c.md"));
    EXPECT_THAT(with_tags({"Project/Korvi", "urgent"}), ElementsAre("a.md"));
    EXPECT_THAT(with_tags({"project/korvi", "project/korvi"}), ElementsAre("a.md", "b.md"));
    EXPECT_THAT(with_tags({"urgent", "project/other"}), IsEmpty());
}

// Bodies "x plan", "xx plan" and so on differ in length, giving seven matches to page through.
TEST_F(SearchIndexTest, PagesWithLimitOffsetAndTotal) {
    auto index = open();
    std::vector<NoteFacts> notes;
    for (int i = 0; i < 7; ++i) {
        notes.push_back(note("n" + std::to_string(i) + ".md",
                             std::string(static_cast<std::size_t>(i + 1), 'x') + " plan"));
    }
    put_all(*index, notes);

    std::vector<std::string> all = found(*index, SearchRequest{.query = "plan", .limit = 50});
    ASSERT_EQ(all.size(), 7u);
    std::vector<std::string> pages;
    // Offsets 0, 3 and 6 give pages of 3, 3 and 1 which, joined, must equal the one large page, so
    // the order is the same across requests.
    for (int offset = 0; offset < 7; offset += 3) {
        auto page = index->search({.query = "plan", .limit = 3, .offset = offset});
        ASSERT_TRUE(page.ok());
        EXPECT_EQ(page->total, 7);
        for (const SearchHit& hit : page->results) pages.push_back(hit.path);
    }
    EXPECT_EQ(pages, all);

    // total counts every match whatever the limit and offset; an offset past the end or a zero
    // limit returns only that count.
    auto past = index->search({.query = "plan", .limit = 3, .offset = 10});
    ASSERT_TRUE(past.ok());
    EXPECT_EQ(past->total, 7);
    EXPECT_THAT(past->results, IsEmpty());
    auto none = index->search({.query = "plan", .limit = 0});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->total, 7);
    EXPECT_THAT(none->results, IsEmpty());
}

// Both spellings of the link target share the third field "launch", which is what
// backlink_candidates looks up: one link from Plan.md and two from Other.md make three, ordered by
// path and then by line.
TEST_F(SearchIndexTest, PutReplacesAndRemoveForgetsEverythingOfANote) {
    auto index = open();
    put_all(*index,
            {note("Plan.md", "alpha [[Launch]]", {"old"}, {{"wiki", "Launch", "launch", 1}}),
             note("Other.md", "see [[launch]] and [[Launch#Risks]]", {},
                  {{"wiki", "launch", "launch", 1}, {"wiki", "Launch", "launch", 2}})});

    auto backlinks = index->backlink_candidates("launch");
    ASSERT_TRUE(backlinks.ok());
    ASSERT_EQ(backlinks->size(), 3u);
    EXPECT_EQ((*backlinks)[0].path, "Other.md");
    EXPECT_EQ((*backlinks)[0].title, "Other");
    EXPECT_EQ((*backlinks)[1].link.line, 2);
    EXPECT_EQ((*backlinks)[2].path, "Plan.md");
    EXPECT_EQ((*backlinks)[2].link.target, "Launch");
    EXPECT_EQ((*backlinks)[2].link.kind, "wiki");

    // The same path again: its text, tags, links and stamp are the new ones only.
    NoteFacts changed =
        note("Plan.md", "beta [[Elsewhere]]", {"new"}, {{"wiki", "Elsewhere", "elsewhere", 3}});
    changed.stamp.tag = "second";
    // A put of a known path, here outside any batch, replaces all it stored for that path, so the
    // old body, tag and link no longer match.
    ASSERT_TRUE(index->put(changed).ok());
    EXPECT_THAT(found(*index, "alpha"), IsEmpty());
    EXPECT_THAT(found(*index, "beta"), ElementsAre("Plan.md"));
    EXPECT_THAT(*index->notes_with_tag("old"), IsEmpty());
    EXPECT_THAT(*index->notes_with_tag("new"), ElementsAre("Plan.md"));
    EXPECT_EQ(index->backlink_candidates("launch")->size(), 2u);
    EXPECT_EQ(index->backlink_candidates("elsewhere")->size(), 1u);
    EXPECT_EQ((*index->stamp("Plan.md"))->tag, "second");

    ASSERT_TRUE(index->remove("Plan.md").ok());
    // Removing a path that was never stored still succeeds.
    ASSERT_TRUE(index->remove("Never there.md").ok());
    EXPECT_THAT(found(*index, "beta"), IsEmpty());
    EXPECT_THAT(*index->notes_with_tag("new"), IsEmpty());
    EXPECT_THAT(*index->backlink_candidates("elsewhere"), IsEmpty());
    EXPECT_FALSE(index->stamp("Plan.md")->has_value());
    EXPECT_THAT(*index->paths(), ElementsAre("Other.md"));
}

// The inner scope destroys the first index so the reopen reads what it wrote to disk.
TEST_F(SearchIndexTest, KeepsStampsAcrossRestarts) {
    {
        auto index = open();
        EXPECT_TRUE(index->fresh());
        EXPECT_EQ(index->storage(), Storage::File);
        put_all(*index, {note("b/Two.md", "two"), note("One.md", "one")});
    }
    auto index = open();
    EXPECT_FALSE(index->fresh());
    EXPECT_THAT(index->note(), IsEmpty());
    // Paths come back sorted, and "One.md" sorts before "b/Two.md".
    EXPECT_THAT(*index->paths(), ElementsAre("One.md", "b/Two.md"));
    auto stamp = index->stamp("b/Two.md");
    ASSERT_TRUE(stamp.ok());
    ASSERT_TRUE(stamp->has_value());
    EXPECT_EQ(**stamp, note("b/Two.md", "two").stamp);
    EXPECT_FALSE(index->stamp("Three.md")->has_value());
    EXPECT_THAT(found(*index, "two"), ElementsAre("b/Two.md"));
}

// The version is changed through a separate SQLite connection while no index is open; reopening
// must discard the contents and say why in note().
TEST_F(SearchIndexTest, StartsAfreshAfterAVersionChange) {
    {
        auto index = open();
        put_all(*index, {note("One.md", "one")});
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    auto index = open();
    EXPECT_TRUE(index->fresh());
    EXPECT_EQ(index->storage(), Storage::File);
    EXPECT_THAT(index->note(), ::testing::HasSubstr("another version"));
    EXPECT_THAT(*index->paths(), IsEmpty());
    put_all(*index, {note("Two.md", "two")});
    EXPECT_THAT(found(*index, "two"), ElementsAre("Two.md"));
}

// Each round deletes the cache folder and writes 300 notes of about 2000 bytes each, so the file
// reaches well past the overwritten ranges.
TEST_F(SearchIndexTest, StartsAfreshAfterTheFileIsDamaged) {
    const auto fill = [&] {
        auto index = open();
        std::vector<NoteFacts> notes;
        for (int i = 0; i < 300; ++i) {
            notes.push_back(note("n" + std::to_string(i) + ".md",
                                 "body " + std::to_string(i) + std::string(2000, 'w')));
        }
        put_all(*index, notes);
    };
    struct Damage {
        const char* what;
        std::function<void(std::fstream&)> apply;
    };
    // The fstream opens at offset 0, so the first damage overwrites the file's start; the second
    // zeroes 32768 bytes from offset 12288.
    const Damage damages[] = {
        {"garbage over the header", [](std::fstream& f) { f << std::string(100, '#'); }},
        {"zeros over pages in the middle",
         [](std::fstream& f) {
             f.seekp(4096 * 3);
             f << std::string(4096 * 8, '\0');
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        fs::remove_all(file().parent_path());
        fill();
        // With no "-wal" file left beside it, every written page is in the main file, so the
        // damage hits data the reopen must read.
        ASSERT_FALSE(fs::exists(file().string() + "-wal"));  // all of it is in the file
        {
            std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
            damage.apply(f);
        }
        auto index = open();
        EXPECT_TRUE(index->fresh());
        EXPECT_EQ(index->storage(), Storage::File);
        EXPECT_THAT(index->note(), ::testing::HasSubstr("damaged"));
        EXPECT_THAT(*index->paths(), IsEmpty());
        put_all(*index, {note("Fine.md", "fine")});
        EXPECT_THAT(found(*index, "fine"), ElementsAre("Fine.md"));
    }
}

// With check_on_open false the damage, 0x55 bytes over 163840 bytes from offset 12288, goes unseen
// at open; damaged() turns true only after a later read fails.
TEST_F(SearchIndexTest, ReportsDamageFoundAfterOpening) {
    {
        auto index = open();
        std::vector<NoteFacts> notes;
        for (int i = 0; i < 300; ++i) {
            notes.push_back(
                note("n" + std::to_string(i) + ".md", "word " + std::string(2000, 'w')));
        }
        put_all(*index, notes);
    }
    {
        std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096 * 3);
        f << std::string(4096 * 40, '\x55');
    }
    auto index = open({.check_on_open = false});
    EXPECT_FALSE(index->damaged());
    auto page = index->search({.query = "word"});
    auto paths = index->paths();
    // Either the search or the path listing may be the first to hit the bad pages, so the test
    // requires only that one of them fails.
    EXPECT_FALSE(page.ok() && paths.ok());
    EXPECT_TRUE(index->damaged());
    // If both failed, the search's failure is the one checked.
    const Failure& failed = page.ok() ? paths.failure() : page.failure();
    EXPECT_EQ(failed.code, "io-error");
    EXPECT_THAT(failed.message, ::testing::HasSubstr("search index"));
}

// A plain file at the cache folder's path makes the file unusable, so the index runs in memory and
// leaves that file untouched.
TEST_F(SearchIndexTest, FallsBackToATemporaryIndexWhenTheCacheFolderCannotBeWritten) {
    korvi::testing::write_file(scratch_.path() / "cache", "a file where the folder should be");
    auto index = open();
    EXPECT_EQ(index->storage(), Storage::Memory);
    EXPECT_TRUE(index->fresh());
    EXPECT_THAT(index->note(), ::testing::HasSubstr("memory"));
    put_all(*index, {note("Plan.md", "plan", {"a/b"})});
    EXPECT_THAT(found(*index, "plan"), ElementsAre("Plan.md"));
    EXPECT_THAT(*index->notes_with_tag("a"), ElementsAre("Plan.md"));
    EXPECT_EQ(korvi::testing::slurp(scratch_.path() / "cache"),
              "a file where the folder should be");

    // Far more text than the page cache holds: what does not fit goes to the temporary folder,
    // not into memory.
    std::vector<NoteFacts> notes;
    // For i = 123 each word is eight bytes, so the loop stops at w = 999, and w = 456 gives
    // "w123456", a word only n123.md holds.
    for (int i = 0; i < 800; ++i) {
        std::string body;
        for (int w = 0; body.size() < 8000; ++w) body += "w" + std::to_string(i * 1000 + w) + " ";
        notes.push_back(note("n" + std::to_string(i) + ".md", body));
    }
    put_all(*index, notes);
    // 6 << 20 is 6291456 bytes, under the at least 6400000 bytes of body text just written, so
    // most of that text cannot be held in memory.
    EXPECT_LT(index->memory().current, 6 << 20);
    EXPECT_THAT(found(*index, "w123456"), ElementsAre("n123.md"));
}

// Only one batch may be open; rolling back undoes both the put and the remove made inside it.
TEST_F(SearchIndexTest, BatchesCommitOrRollBackAsAWhole) {
    auto index = open();
    put_all(*index, {note("Kept.md", "kept")});
    ASSERT_TRUE(index->begin_batch().ok());
    EXPECT_FALSE(index->begin_batch().ok());  // one at a time
    ASSERT_TRUE(index->put(note("Dropped.md", "dropped")).ok());
    ASSERT_TRUE(index->remove("Kept.md").ok());
    index->rollback_batch();
    EXPECT_THAT(*index->paths(), ElementsAre("Kept.md"));
    // After a rollback no batch is open, so commit fails, and a put outside any batch is committed
    // on its own.
    EXPECT_FALSE(index->commit_batch().ok());                   // nothing open any more
    ASSERT_TRUE(index->put(note("Single.md", "single")).ok());  // commits on its own
    EXPECT_THAT(*index->paths(), ElementsAre("Kept.md", "Single.md"));
}

TEST_F(SearchIndexTest, ReportsTheMemorySqliteUses) {
    auto index = open();
    put_all(*index, {note("Plan.md", "plan")});
    const MemoryUse use = index->memory();
    EXPECT_GT(use.current, 0);
    // peak records the most memory used so far, so it is never below current.
    EXPECT_GE(use.peak, use.current);
}

}  // namespace
}  // namespace korvi_server
