// Links across notes through the real korvi-server: a rename or move rewrites every link to what
// moved as one operation, and the links, backlinks, tags and link targets it answers.
#include <gtest/gtest.h>

#include "notes_server.hpp"

namespace korvi_api_test {
namespace {

using korvi::testing::slurp;
using korvi::testing::write_file;

using Files = std::vector<std::pair<std::string, std::string>>;

// A server whose notes folder holds these files from the start.
ServerSetup holding(Files files) {
    ServerSetup setup;
    // The list is moved into the callback, which writes each file under the notes root after
    // creating its parent folders.
    setup.files = [files = std::move(files)](const fs::path& root) {
        for (const auto& [path, text] : files) {
            fs::create_directories((root / path).parent_path());
            write_file(root / path, text);
        }
    };
    return setup;
}

TEST(LinksApi, AMoveRewritesEveryLinkToWhatMoved) {
    NotesServer server(holding({
        {"Projects/Plan.md", "# Plan\nSee [[Idea]] and [the chart](chart.png)\n"},
        {"Projects/chart.png", "png"},
        {"Journal/Monday.md",
         "Read [[Plan]], [[plan|the plan]] and [plan](../Projects/Plan.md#Risks).\n"},
        {"Journal/Tuesday.md", "No link here, only plan.\n"},
        {"Idea.md", "Part of [[Projects/Plan]].\n"},
        {"Broken.md", "\xff [[Plan]]\n"},
    }));
    // Before the index is complete too: a move right after start finds every link.
    Answer moved = server.send("POST", "/api/move",
                               {{"from", "Projects/Plan.md"}, {"to", "Archive/Plan 2026.md"}});
    ASSERT_EQ(moved.status, 200) << moved.body;

    // The moved note's relative link to chart.png gains ../Projects because the note now sits in
    // Archive, while [[Idea]] resolves by name and stays; Monday.md's name links become [[Plan
    // 2026]] with the alias kept, its Markdown link gets the new relative path with the space as
    // %20 and #Risks kept, and Tuesday.md and Broken.md stay as they were.
    const std::pair<const char*, const char*> expected[] = {
        {"Archive/Plan 2026.md", "# Plan\nSee [[Idea]] and [the chart](../Projects/chart.png)\n"},
        {"Journal/Monday.md",
         "Read [[Plan 2026]], [[Plan 2026|the plan]] and "
         "[plan](../Archive/Plan%202026.md#Risks).\n"},
        {"Idea.md", "Part of [[Archive/Plan 2026]].\n"},
        {"Journal/Tuesday.md", "No link here, only plan.\n"},
        {"Broken.md", "\xff [[Plan]]\n"},
    };
    // Each file is read from disk, so what is checked is what was written, not what the API
    // reports.
    for (const auto& [path, text] : expected) EXPECT_EQ(slurp(server.notes() / path), text) << path;

    auto report = json_of(moved);
    EXPECT_EQ(report["from"], "Projects/Plan.md");
    EXPECT_EQ(report["to"], "Archive/Plan 2026.md");
    std::map<std::string, int> rewritten;
    // Counts per note: one in the moved note (its chart link), three in Monday.md, one in Idea.md;
    // Tuesday.md has none and is not listed.
    for (const auto& note : report["rewritten"]) {
        rewritten[note["path"]] = note["links"];
        // Each tag is the note's as it is on disk now.
        EXPECT_EQ(server.read_note(encoded(note["path"]))["tag"], note["tag"]);
    }
    EXPECT_EQ(rewritten,
              (std::map<std::string, int>{
                  {"Archive/Plan 2026.md", 1}, {"Journal/Monday.md", 3}, {"Idea.md", 1}}));
    // Broken.md is reported as skipped rather than rewritten.
    ASSERT_EQ(report["skipped"].size(), 1u);
    EXPECT_EQ(report["skipped"][0]["path"], "Broken.md");

    // A folder's move rewrites the links into and out of it.
    Answer folder = server.send("POST", "/api/move", {{"from", "Projects"}, {"to", "Work"}});
    ASSERT_EQ(folder.status, 200) << folder.body;
    EXPECT_EQ(json_of(folder)["kind"], "folder");
    EXPECT_EQ(slurp(server.notes() / "Archive/Plan 2026.md"),
              "# Plan\nSee [[Idea]] and [the chart](../Work/chart.png)\n");
    EXPECT_TRUE(fs::exists(server.notes() / "Work/chart.png"));
}

TEST(LinksApi, OutgoingLinksBacklinksAndTags) {
    NotesServer server(holding({
        {"Projects/Plan.md",
         "---\ntags: [project, Launch]\n---\n# Plan\nSee [[Idea]], ![[chart.png]] and "
         "[[Someday]].\n#project/korvi\n"},
        {"Projects/chart.png", "png"},
        {"Idea.md", "Part of [[Plan]].\n\nAlso [the plan](Projects/Plan.md) #idea\n"},
        {"Journal/Monday.md", "`[[Plan]]` in code is no link. #project\n"},
    }));
    ASSERT_TRUE(server.indexed());
    auto links = json_of(server.get("/api/links/Projects/Plan.md"));
    // Two resolved outgoing links, Idea and the embedded chart; Someday, with no such note, is
    // listed as unresolved instead.
    ASSERT_EQ(links["outgoing"].size(), 2u) << links.dump();
    EXPECT_EQ(links["outgoing"][0]["target"], "Idea");
    EXPECT_EQ(links["outgoing"][0]["path"], "Idea.md");
    EXPECT_EQ(links["outgoing"][0]["line"], 5);
    EXPECT_EQ(links["outgoing"][1]["path"], "Projects/chart.png");
    EXPECT_EQ(links["outgoing"][1]["embed"], true);
    ASSERT_EQ(links["unresolved"].size(), 1u);
    EXPECT_EQ(links["unresolved"][0]["target"], "Someday");
    EXPECT_EQ(links["unresolved"][0]["line"], 5);
    ASSERT_EQ(links["backlinks"].size(), 2u) << links.dump();
    EXPECT_EQ(links["backlinks"][0], (nlohmann::json{{"path", "Idea.md"},
                                                     {"title", "Idea"},
                                                     {"line", 1},
                                                     {"context", "Part of [[Plan]]."}}));
    EXPECT_EQ(links["backlinks"][1]["line"], 3);
    // The Markdown link's path is taken from Idea.md at the top, so it leads to Projects/Plan.md.
    EXPECT_EQ(links["backlinks"][1]["context"], "Also [the plan](Projects/Plan.md) #idea");
    EXPECT_EQ(links["indexing"], false);

    auto tags = json_of(server.get("/api/tags"));
    // Tags from front matter and text are counted per note and lowercased: Launch becomes launch,
    // project counts Plan.md and Monday.md, and project/korvi is a tag of its own; the list is
    // sorted by name.
    EXPECT_EQ(tags["tags"], (nlohmann::json::parse(R"([
        {"tag": "idea", "count": 1}, {"tag": "launch", "count": 1},
        {"tag": "project", "count": 2}, {"tag": "project/korvi", "count": 1}])")));
    EXPECT_FALSE(tags.contains("indexing"));

    // A note changed by another program: its new links count at once.
    write_file(server.notes() / "Journal/Monday.md", "Now [[Plan]] is linked.\n");
    EXPECT_TRUE(korvi_test::eventually([&] {
        return json_of(server.get("/api/links/Projects/Plan.md"))["backlinks"].size() == 3;
    }));
}

TEST(LinksApi, WhereALinkLeads) {
    NotesServer server(holding({
        {"Plan.md", ""},
        {"Projects/Plan.md", ""},
        {"Projects/Sub/Note.md", ""},
        {"Archive/2025/Plan.md", ""},
        {"Journal/Day.md", ""},
    }));
    struct Case {
        std::string query;
        nlohmann::json answer;
    };
    // The expected answers show a note in an enclosing folder of the linking note winning over the
    // top-level one, matching that ignores case, a path suffix, a #fragment sent as %23 being
    // ignored, and, for a missing target, where it would be created: beside the linking note for a
    // bare name, from the top for a path.
    const Case cases[] = {
        {"link=Plan&from=Projects/Sub/Note.md", {{"path", "Projects/Plan.md"}}},
        {"link=plan&from=Top.md", {{"path", "Plan.md"}}},
        {"link=Plan&from=Journal/Day.md", {{"path", "Plan.md"}}},  // the fewest folders
        {"link=2025/Plan&from=Top.md", {{"path", "Archive/2025/Plan.md"}}},
        {"link=Plan%23Risks&from=Top.md", {{"path", "Plan.md"}}},
        {"link=Someday&from=Projects/Plan.md",
         {{"path", nullptr}, {"create", "Projects/Someday.md"}}},
        {"link=Ideas/New&from=Top.md", {{"path", nullptr}, {"create", "Ideas/New.md"}}},
        {"kind=markdown&link=../Plan.md&from=Projects/Sub/Note.md", {{"path", "Projects/Plan.md"}}},
        {"kind=markdown&link=Plan.md&from=Projects/Sub/Note.md",
         {{"path", nullptr}, {"create", "Projects/Sub/Plan.md"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // With kind=markdown the link is a path from the linking note's folder: ../Plan.md from
        // Projects/Sub gives Projects/Plan.md, and Plan.md gives Projects/Sub/Plan.md, which does
        // not exist yet.
        Answer answer = server.get("/api/resolve?" + c.query);
        EXPECT_EQ(answer.status, 200) << answer.body;
        // The answer is compared whole, so any extra field fails the case.
        EXPECT_EQ(json_of(answer), c.answer);
    }
    // A missing link parameter, and a from path that climbs out of the folder, are both refused
    // with 400.
    EXPECT_EQ(server.get("/api/resolve?from=Top.md").status, 400);
    EXPECT_EQ(server.get("/api/resolve?link=Plan&from=../x.md").status, 400);
}

}  // namespace
}  // namespace korvi_api_test
