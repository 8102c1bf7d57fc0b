// Search through the real korvi-server: ranking, snippets, filters, fuzzy titles, and an index
// that is kept in the cache folder and brought up to date at the next start, not rebuilt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notes_server.hpp"

namespace korvi_api_test {
namespace {

using korvi::testing::write_file;
using ::testing::HasSubstr;

// "launch" is only in Launch.md's title and only in the bodies of Planning.md and Monday.md, and
// only those two carry #work. Recipes.md mentions none of it until a later test rewrites it.
void write_search_notes(const fs::path& notes) {
    fs::create_directories(notes / "Projects");
    fs::create_directories(notes / "Journal");
    write_file(notes / "Launch.md", "# Launch\nThe day we ship.\n");
    write_file(notes / "Projects/Planning.md", "We are planning the launch for May. #work\n");
    write_file(notes / "Journal/Monday.md",
               "Talked about the launch briefly, a draft only. #work\n");
    write_file(notes / "Recipes.md", "Nothing about it.\n");
}

// Builds a setup whose files step writes the four notes into the server's notes folder before it
// starts.
ServerSetup holding_search_notes() {
    ServerSetup setup;
    setup.files = write_search_notes;
    return setup;
}

// Collects the "path" of each result in the order the server ranked them.
std::vector<std::string> paths_of(const nlohmann::json& answer) {
    std::vector<std::string> paths;
    for (const auto& result : answer["results"]) paths.push_back(result["path"]);
    return paths;
}

TEST(SearchApi, RanksTitlesFirstAndMarksTheMatchedWords) {
    NotesServer server(holding_search_notes());
    // Waits until the first index build is done, so totals are not read from a half-built index.
    ASSERT_TRUE(server.indexed());

    auto launch = json_of(server.get("/api/search?q=launch"));
    // "indexing" is false because indexing finished before the query.
    EXPECT_EQ(launch["indexing"], false);
    EXPECT_EQ(launch["total"], 3);
    ASSERT_EQ(launch["results"].size(), 3u);
    EXPECT_EQ(launch["results"][0]["path"], "Launch.md");  // the title weighs more
    EXPECT_EQ(launch["results"][0]["title"], "Launch");
    for (const auto& result : launch["results"]) {
        bool marked = false;
        // Each snippet is a list of [text, marked] pairs. Each marked piece must be 6 bytes long,
        // the length of "launch", so only the matched word is marked, whatever its case.
        for (const auto& piece : result["snippet"]) {
            ASSERT_TRUE(piece.is_array() && piece.size() == 2);
            if (piece[1] == true) {
                marked = true;
                EXPECT_EQ(nlohmann::json(piece[0]).get<std::string>().size(), 6u) << piece;
            }
        }
        EXPECT_TRUE(marked) << result.dump();
    }

    struct Case {
        std::string query;
        std::vector<std::string> paths;  // in any order
        int total;
    };
    // Each query is pasted after q=, so it is URL-encoded: %22 is a quote and + is a space.
    // "-draft" drops Monday.md, and two tag filters must both match, which leaves none. With limit
    // and offset the total still counts all 3 matches.
    const Case cases[] = {
        {"plan", {"Projects/Planning.md"}, 1},  // the start of a longer word
        {"%22the+launch%22", {"Journal/Monday.md", "Projects/Planning.md"}, 2},
        {"launch+-draft", {"Launch.md", "Projects/Planning.md"}, 2},
        {"launch&folder=Journal", {"Journal/Monday.md"}, 1},
        {"launch&tag=work", {"Journal/Monday.md", "Projects/Planning.md"}, 2},
        {"launch&tag=work&tag=nothing", {}, 0},
        {"launch&limit=1&offset=1", {}, 3},  // one result, which is not checked here
        {"zebra", {}, 0},
        {"AND+OR+NOT+(", {}, 0},  // typed syntax is only text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Answer answer = server.get("/api/search?q=" + c.query);
        ASSERT_EQ(answer.status, 200) << answer.body;
        auto body = json_of(answer);
        EXPECT_EQ(body["total"], c.total);
        // For the paged case only the page size is checked; which single result comes back depends
        // on ranking.
        if (c.query.find("limit=1") != std::string::npos) {
            EXPECT_EQ(body["results"].size(), 1u);
            continue;
        }
        auto paths = paths_of(body);
        // Sorted because the expected paths are written in alphabetical order, not ranking order.
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, c.paths);
    }
    auto plan = json_of(server.get("/api/search?q=plan"));
    // A query for the prefix "plan" marks the whole word "planning" it matched.
    EXPECT_THAT(plan["results"][0]["snippet"].dump(), HasSubstr(R"(["planning",true])"));
}

TEST(SearchApi, FuzzyTitlesForTheQuickSwitcher) {
    NotesServer server(holding_search_notes());
    // Fuzzy matching: "pln" matches "Planning" at characters 0 (P), 1 (l) and 3 (n), skipping the
    // "a" at 2.
    auto pln = json_of(server.get("/api/titles?q=pln"));
    ASSERT_FALSE(pln["results"].empty());
    EXPECT_EQ(pln["results"][0]["path"], "Projects/Planning.md");
    EXPECT_EQ(pln["results"][0]["positions"], nlohmann::json::array({0, 1, 3}));
    auto mon = json_of(server.get("/api/titles?q=mon&limit=1"));
    ASSERT_EQ(mon["results"].size(), 1u);
    EXPECT_EQ(mon["results"][0]["title"], "Monday");
    // A limit of 0 is refused with 400 rather than answered with an empty list.
    EXPECT_EQ(server.get("/api/titles?q=x&limit=0").status, 400);
}

TEST(SearchApi, TheIndexIsReusedAndBroughtUpToDateAtTheNextStart) {
    NotesServer server(holding_search_notes());
    ASSERT_TRUE(server.indexed());
    // On a first start the output reports the index being built from scratch.
    EXPECT_THAT(server.output(), HasSubstr(": building"));
    // The index is a cache in the cache folder, never in the notes folder.
    std::vector<fs::path> indexes;
    // Exactly one .sqlite file is expected in the cache's index folder, and none anywhere under
    // the notes folder.
    for (const auto& entry : fs::directory_iterator(server.cache() / "index")) {
        if (entry.path().extension() == ".sqlite") indexes.push_back(entry.path());
    }
    EXPECT_EQ(indexes.size(), 1u);
    for (const auto& entry : fs::recursive_directory_iterator(server.notes())) {
        EXPECT_NE(entry.path().extension(), ".sqlite") << entry.path();
    }
    server.stop();

    // While the server is away: one note changes, one goes, one comes.
    write_file(server.notes() / "Recipes.md", "A zebra stew.\n");
    fs::remove(server.notes() / "Launch.md");
    write_file(server.notes() / "New.md", "zebra crossing\n");
    // Restarting reuses the index from the cache folder instead of building it again.
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.output_says(": reused (4 notes in it)")) << server.output();
    ASSERT_TRUE(server.indexed());
    // Only what changed was read again: Recipes.md and New.md (Launch.md only left the index).
    EXPECT_TRUE(server.output_says("ready (5 notes checked, 2 read")) << server.output();
    auto zebra = paths_of(json_of(server.get("/api/search?q=zebra")));
    std::sort(zebra.begin(), zebra.end());
    EXPECT_EQ(zebra, (std::vector<std::string>{"New.md", "Recipes.md"}));
    // With Launch.md removed, "launch" now matches only Planning.md and Monday.md, so the total
    // drops from 3 to 2.
    EXPECT_EQ(json_of(server.get("/api/search?q=launch"))["total"], 2);
}

}  // namespace
}  // namespace korvi_api_test
