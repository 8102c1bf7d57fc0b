// The notes API of the real korvi-server: a note's life from creation to the trash and back,
// refusals, stale saves, two clients saving at once, attachments, raw files and snapshots.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "notes_server.hpp"
#include "store/version_tag.hpp"

namespace korvi_api_test {
namespace {

using korvi::testing::slurp;
using korvi::testing::write_file;
using korvi_server::version_tag;
using ::testing::HasSubstr;

// The ETag header holds the tag inside double quotes, so dropping the first and last character
// gives the bare tag; a value shorter than two characters is returned as it is, which turns an
// absent header into an empty string.
std::string etag_of(const Answer& answer) {
    std::string etag = answer.header("etag");
    return etag.size() >= 2 ? etag.substr(1, etag.size() - 2) : etag;
}

TEST(NotesApi, ANoteFromCreationToTheTrashAndBack) {
    NotesServer server;
    const fs::path notes = server.notes();

    // Creating a note in a folder that does not exist yet makes the folder too, as the list below
    // shows.
    Answer created = server.create("Projects/Plan.md", "# Plan\n");
    ASSERT_EQ(created.status, 201) << created.body;
    auto note = json_of(created);
    EXPECT_EQ(note["path"], "Projects/Plan.md");
    // The title comes from the file name without .md, and the tag and the ETag are both the
    // version tag of the text written.
    EXPECT_EQ(note["title"], "Plan");
    EXPECT_EQ(note["tag"], version_tag("# Plan\n"));
    EXPECT_EQ(etag_of(created), version_tag("# Plan\n"));
    EXPECT_EQ(slurp(notes / "Projects/Plan.md"), "# Plan\n");

    auto list = json_of(server.get("/api/notes"));
    ASSERT_EQ(list["notes"].size(), 1u);
    EXPECT_EQ(list["notes"][0]["path"], "Projects/Plan.md");
    // Size is in bytes: "# Plan\n" is 7.
    EXPECT_EQ(list["notes"][0]["size"], 7);
    EXPECT_EQ(list["folders"], nlohmann::json::array({"Projects"}));

    // Text is kept exactly: CRLF, no final newline.
    const std::string text = "# Plan\r\nLaunch in May";
    // A save names, as its If-Match, the tag of the text it replaces.
    Answer saved = server.save("Projects/Plan.md", text, version_tag("# Plan\n"));
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(json_of(saved)["tag"], version_tag(text));
    EXPECT_EQ(etag_of(saved), version_tag(text));
    EXPECT_EQ(slurp(notes / "Projects/Plan.md"), text);
    EXPECT_EQ(server.read_note("Projects/Plan.md")["text"], text);
    // The same text again writes nothing and answers the same tag.
    EXPECT_EQ(json_of(server.save("Projects/Plan.md", text, version_tag(text)))["tag"],
              version_tag(text));

    // The move keeps the text and leaves nothing at the old path.
    Answer moved = server.send("POST", "/api/move",
                               {{"from", "Projects/Plan.md"}, {"to", "Archive/Plan 2026.md"}});
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(json_of(moved)["kind"], "note");
    EXPECT_FALSE(fs::exists(notes / "Projects/Plan.md"));
    EXPECT_EQ(slurp(notes / "Archive/Plan 2026.md"), text);

    // The space in the file name is sent as %20; deleting moves the note to the trash and answers
    // the id of the trashed item.
    Answer deleted = server.send("DELETE", "/api/files/Archive/Plan%202026.md", {});
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    const std::string id = json_of(deleted)["trashed"]["id"];
    EXPECT_FALSE(fs::exists(notes / "Archive/Plan 2026.md"));
    auto trash = json_of(server.get("/api/trash"));
    ASSERT_EQ(trash["items"].size(), 1u);
    EXPECT_EQ(trash["items"][0]["path"], "Archive/Plan 2026.md");
    // A trashed note's text can still be read by its id.
    EXPECT_EQ(json_of(server.get("/api/trash/" + id))["text"], text);

    // Restoring to a free path puts the note back where it was, with renamed false.
    Answer restored = server.send("POST", "/api/trash/" + id + "/restore", {});
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(json_of(restored),
              (nlohmann::json{{"path", "Archive/Plan 2026.md"}, {"renamed", false}}));
    EXPECT_EQ(slurp(notes / "Archive/Plan 2026.md"), text);

    // Restoring where the name is taken now puts it beside.
    const std::string second =
        json_of(server.send("DELETE", "/api/files/Archive/Plan%202026.md", {}))["trashed"]["id"];
    ASSERT_EQ(server.create("Archive/Plan 2026.md", "new").status, 201);
    auto beside = json_of(server.send("POST", "/api/trash/" + second + "/restore", {}));
    EXPECT_EQ(beside["path"], "Archive/Plan 2026 (restored).md");
    EXPECT_EQ(beside["renamed"], true);
    EXPECT_EQ(slurp(notes / "Archive/Plan 2026.md"), "new");
    EXPECT_EQ(slurp(notes / "Archive/Plan 2026 (restored).md"), text);

    // Purged for good only on request.
    EXPECT_EQ(server.send("DELETE", "/api/files/Archive/Plan%202026.md", {}).status, 200);
    // The test takes the first trash item as the one just deleted.
    const std::string third = json_of(server.get("/api/trash"))["items"][0]["id"];
    // Purging removes the item for good: reading it afterwards is 404.
    EXPECT_EQ(server.send("DELETE", "/api/trash/" + third, {}).status, 200);
    EXPECT_EQ(server.get("/api/trash/" + third).status, 404);
}

TEST(NotesApi, RefusalsSayWhatIsWrong) {
    ServerSetup setup;
    // The callback fills the notes folder before the server starts, and also its parent, the
    // scratch directory, with a file and a folder that lie outside it.
    setup.files = [](const fs::path& notes) {
        const fs::path scratch = notes.parent_path();
        fs::create_directories(notes / "Projects");
        write_file(notes / "Idea.md", "idea");
        write_file(notes / "Projects/Plan.md", "plan");
        write_file(notes / "chart.png", "png");
        // Binary.md holds nine bytes given with an explicit length; its read is expected below to
        // be refused as not-text.
        write_file(notes / "Binary.md", std::string("\xff\xfe binary", 9));
        write_file(scratch / "secret.md", "secret");
        fs::create_directories(scratch / "outside");
        // Two symbolic links inside the notes folder lead outside it: leak.md to a file, out to a
        // folder.
        fs::create_symlink(scratch / "secret.md", notes / "leak.md");
        fs::create_symlink(scratch / "outside", notes / "out");
        // .korvi is a hidden folder inside the notes folder, used by the hidden-path case.
        fs::create_directories(notes / ".korvi");
        write_file(notes / ".korvi/own.md", "own");
    };
    NotesServer server(setup);
    const fs::path notes = server.notes();
    // The current tag of Idea.md, so the save without text is refused only for the missing text.
    const std::string tag = version_tag("idea");

    struct Case {
        const char* what;
        std::string method;
        std::string path;
        nlohmann::json body;  // null: GET
        // Extra raw header lines, each ending in CRLF, added to the request.
        std::string headers;
        int status;
        std::string code;
    };
    // The path cases tell two checks apart: ..%2F keeps the climb inside one segment and is
    // bad-path, while %2e%2e is taken out before routing, leaving /api/secret.md, which has no
    // route; If-Match: * is refused like a missing header, since a save must name the exact
    // version it replaces.
    const Case cases[] = {
        {"create on a taken name", "POST", "/api/notes", {{"path", "Idea.md"}}, "", 409, "exists"},
        {"create a note that is no note",
         "POST",
         "/api/notes",
         {{"path", "a.txt"}},
         "",
         400,
         "bad-path"},
        {"create without a path", "POST", "/api/notes", {{"text", "x"}}, "", 400, "bad-request"},
        {"create with text that is no string",
         "POST",
         "/api/notes",
         {{"path", "N.md"}, {"text", 3}},
         "",
         400,
         "bad-request"},
        {"a body that is no object", "POST", "/api/notes", nlohmann::json::array(), "", 400,
         "bad-json"},
        {"read a missing note", "GET", "/api/notes/Missing.md", nullptr, "", 404, "not-found"},
        {"read an attachment as a note", "GET", "/api/notes/chart.png", nullptr, "", 400,
         "bad-path"},
        {"read a note that is not text", "GET", "/api/notes/Binary.md", nullptr, "", 415,
         "not-text"},
        {"save without If-Match",
         "PUT",
         "/api/notes/Idea.md",
         {{"text", "x"}},
         "",
         428,
         "if-match-required"},
        {"save with If-Match *",
         "PUT",
         "/api/notes/Idea.md",
         {{"text", "x"}},
         "If-Match: *\r\n",
         428,
         "if-match-required"},
        {"save with a malformed tag",
         "PUT",
         "/api/notes/Idea.md",
         {{"text", "x"}},
         "If-Match: \"nope\"\r\n",
         400,
         "bad-request"},
        {"save without text", "PUT", "/api/notes/Idea.md", nlohmann::json::object(), if_match(tag),
         400, "bad-request"},
        {"delete a folder as a file", "DELETE", "/api/files/Projects", nlohmann::json::object(), "",
         409, "is-folder"},
        {"remove a folder that holds notes", "DELETE", "/api/folders/Projects",
         nlohmann::json::object(), "", 409, "not-empty"},
        {"make a folder that exists",
         "POST",
         "/api/folders",
         {{"path", "Projects"}},
         "",
         409,
         "exists"},
        {"move onto a taken name",
         "POST",
         "/api/move",
         {{"from", "Idea.md"}, {"to", "Projects/Plan.md"}},
         "",
         409,
         "exists"},
        {"move something missing",
         "POST",
         "/api/move",
         {{"from", "No.md"}, {"to", "Yes.md"}},
         "",
         404,
         "not-found"},
        {"move a folder into itself",
         "POST",
         "/api/move",
         {{"from", "Projects"}, {"to", "Projects/Inner"}},
         "",
         400,
         "bad-path"},
        {"an unknown trash item", "GET", "/api/trash/20200101T000000Z-abcdef", nullptr, "", 404,
         "not-found"},
        {"an empty search", "GET", "/api/search?q=", nullptr, "", 400, "bad-query"},
        {"a search limit out of range", "GET", "/api/search?q=a&limit=100000", nullptr, "", 400,
         "bad-request"},
        {"an unknown route", "GET", "/api/nothing", nullptr, "", 404, "no-route"},
        {"a report without words", "POST", "/api/report", {{"what", "  "}}, "", 400, "bad-request"},
        // Paths that leave the notes folder, or name hidden files.
        {"an encoded slash", "GET", "/api/notes/..%2Fsecret.md", nullptr, "", 400, "bad-path"},
        // Dot segments, encoded or not, are taken out of the address before routing.
        {"an encoded dot-dot", "GET", "/api/notes/%2e%2e/secret.md", nullptr, "", 404, "no-route"},
        {"a NUL", "GET", "/api/notes/Idea%00.md", nullptr, "", 400, "bad-path"},
        {"the server's own folder", "GET", "/api/notes/.korvi/own.md", nullptr, "", 403,
         "hidden-path"},
        {"a link to a file outside", "GET", "/api/notes/leak.md", nullptr, "", 403, "outside"},
        {"through a folder link leading out", "GET", "/api/notes/out/x.md", nullptr, "", 403,
         "outside"},
        {"raw bytes through a link leading out", "GET", "/files/leak.md", nullptr, "", 403,
         "outside"},
        {"create with a climbing path",
         "POST",
         "/api/notes",
         {{"path", "../escape.md"}},
         "",
         400,
         "bad-path"},
        {"create with an absolute path",
         "POST",
         "/api/notes",
         {{"path", "/tmp/escape.md"}},
         "",
         400,
         "bad-path"},
        {"create through a folder link leading out",
         "POST",
         "/api/notes",
         {{"path", "out/new.md"}},
         "",
         403,
         "outside"},
        {"create a hidden note",
         "POST",
         "/api/notes",
         {{"path", ".hidden.md"}},
         "",
         403,
         "hidden-path"},
        {"move out of the folder",
         "POST",
         "/api/move",
         {{"from", "Idea.md"}, {"to", "../x.md"}},
         "",
         400,
         "bad-path"},
        {"move into a folder link leading out",
         "POST",
         "/api/move",
         {{"from", "Idea.md"}, {"to", "out/Idea.md"}},
         "",
         403,
         "outside"},
        {"an attachment named with a slash",
         "POST",
         "/api/attachments",
         {{"name", "../x.png"}, {"data", ""}},
         "",
         400,
         "bad-path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null body sends a GET; the case's headers are sent either way.
        Answer answer = c.body.is_null() ? server.get(c.path, c.headers)
                                         : server.send(c.method, c.path, c.body, c.headers);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        auto body = json_of(answer);
        EXPECT_EQ(body["code"], c.code) << answer.body;
        // Every refusal carries a non-empty message besides its code.
        EXPECT_TRUE(body["message"].is_string() && !body["message"].get<std::string>().empty());
        // No answer may mention secret, neither the outside file's text nor its name.
        EXPECT_THAT(answer.body, ::testing::Not(HasSubstr("secret")));
    }
    // Nothing was written or lost by any of them.
    EXPECT_EQ(slurp(notes / "Idea.md"), "idea");
    EXPECT_EQ(slurp(notes / "Projects/Plan.md"), "plan");
    EXPECT_FALSE(fs::exists(server.scratch() / "escape.md"));
    EXPECT_FALSE(fs::exists(server.scratch() / "outside/new.md"));
    EXPECT_FALSE(fs::exists(server.scratch() / "x.md"));

    // An address libsoup cannot read is refused before routing, without a JSON body.
    EXPECT_EQ(server.get("/api/notes/Idea%zz.md").status, 400);

    // A taken name with "unique" takes the first free numbered one.
    Answer unique = server.send("POST", "/api/notes", {{"path", "Idea.md"}, {"unique", true}});
    EXPECT_EQ(unique.status, 201);
    EXPECT_EQ(json_of(unique)["path"], "Idea 2.md");
}

TEST(NotesApi, AStaleSaveIsRefusedWithTheCurrentText) {
    NotesServer server;
    ASSERT_EQ(server.create("Plan.md", "mine").status, 201);
    // Another program changes the note.
    write_file(server.notes() / "Plan.md", "theirs");
    // The save names the old tag and is refused as stale with the current text and its tag, while
    // the disk keeps theirs.
    Answer stale = server.save("Plan.md", "my edit", version_tag("mine"));
    EXPECT_EQ(stale.status, 412);
    auto body = json_of(stale);
    EXPECT_EQ(body["code"], "stale");
    EXPECT_EQ(body["current"]["text"], "theirs");
    EXPECT_EQ(body["current"]["tag"], version_tag("theirs"));
    EXPECT_EQ(slurp(server.notes() / "Plan.md"), "theirs");

    // Gone meanwhile: the answer says so with a null current note.
    fs::remove(server.notes() / "Plan.md");
    // With the file removed the save is still refused, answers a null current note, and does not
    // recreate the note.
    Answer gone = server.save("Plan.md", "my edit", version_tag("theirs"));
    EXPECT_EQ(gone.status, 412);
    EXPECT_TRUE(json_of(gone)["current"].is_null());
    EXPECT_FALSE(fs::exists(server.notes() / "Plan.md"));

    // A delete that names an old tag is refused the same way.
    ASSERT_EQ(server.create("Kept.md", "one").status, 201);
    write_file(server.notes() / "Kept.md", "two");
    // A DELETE with If-Match is checked the same way, and the note stays on disk.
    Answer refused = server.send("DELETE", "/api/files/Kept.md", nlohmann::json::object(),
                                 if_match(version_tag("one")));
    EXPECT_EQ(refused.status, 412);
    EXPECT_EQ(json_of(refused)["current"]["text"], "two");
    EXPECT_EQ(slurp(server.notes() / "Kept.md"), "two");
}

// Two windows save the same note from the same version at the same moment: exactly one wins, the
// other is refused and told what won; nothing is overwritten unseen.
TEST(NotesApi, TwoClientsSavingOneNoteOneWinsTheOtherIsTold) {
    NotesServer server;
    ASSERT_EQ(server.create("Shared.md", "base").status, 201);
    // Both clients of a round save against this tag; after the round it becomes the tag of the
    // winner's text.
    std::string base = version_tag("base");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string texts[2] = {"first " + std::to_string(round),
                                      "second " + std::to_string(round)};
        Answer answers[2];
        // Each thread bumps ready and spins until both have, so the two saves start as close
        // together as the threads allow.
        std::atomic<int> ready{0};
        std::thread clients[2];
        for (int i = 0; i < 2; ++i) {
            clients[i] = std::thread([&, i] {
                ++ready;
                while (ready < 2) {
                }
                // answers[i] is written only by thread i, and read only after the joins.
                answers[i] = server.save("Shared.md", texts[i], base);
            });
        }
        for (auto& client : clients) client.join();
        // The winner is whichever got 200; the asserts then demand that the other got exactly 412.
        const int winner = answers[0].status == 200 ? 0 : 1;
        const int loser = 1 - winner;
        ASSERT_EQ(answers[winner].status, 200) << answers[winner].body;
        ASSERT_EQ(answers[loser].status, 412) << answers[loser].body;
        const std::string on_disk = slurp(server.notes() / "Shared.md");
        EXPECT_EQ(on_disk, texts[winner]);
        // The refused client is told the winner's text and tag, so it can merge instead of
        // overwriting.
        auto current = json_of(answers[loser])["current"];
        EXPECT_EQ(current["text"], texts[winner]);
        EXPECT_EQ(current["tag"], version_tag(texts[winner]));
        // The next round starts from what is on disk, so its two saves again name the current tag.
        base = version_tag(on_disk);
    }
}

TEST(NotesApi, HeadersAndSizesThatAreRefused) {
    NotesServer server;
    ASSERT_EQ(server.create("Plan.md", "plan").status, 201);
    const std::string port = std::to_string(server.port());
    // Raw header lines shared by the cases, each ending in CRLF.
    const std::string json = "Content-Type: application/json\r\n";
    const std::string origin = "Origin: " + server.origin() + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
        std::string code;
    };
    // Host must name this server and port, or the answer is 421; a change needs this server's
    // Origin or gets 403; a form post is 415; a declared Content-Length over the limit is refused
    // with 413 although no body bytes are sent.
    const Case cases[] = {
        {"a foreign host (DNS rebinding)",
         korvi_test::request("GET", "/api/notes", "evil.example:" + port), 421, "bad-host"},
        {"this host on another port", korvi_test::request("GET", "/api/notes", "localhost:1"), 421,
         "bad-host"},
        {"a change without Origin",
         korvi_test::request("POST", "/api/notes", server.host(), json, R"({"path":"A.md"})"), 403,
         "bad-origin"},
        {"a change from another site",
         korvi_test::request("POST", "/api/notes", server.host(),
                             json + "Origin: http://evil.example\r\n", R"({"path":"A.md"})"),
         403, "bad-origin"},
        {"a change from this host on another port",
         korvi_test::request("DELETE", "/api/files/Plan.md", server.host(),
                             json + "Origin: http://localhost:1\r\n", "{}"),
         403, "bad-origin"},
        {"a change that is not JSON (a form post)",
         korvi_test::request("POST", "/api/notes", server.host(),
                             origin + "Content-Type: application/x-www-form-urlencoded\r\n",
                             "path=A.md"),
         415, "not-json"},
        {"a body over the limit, by its declared length",
         korvi_test::request("PUT", "/api/notes/Plan.md", server.host(),
                             origin + json + "Content-Length: 13000000\r\n", ""),
         413, "too-large"},
        {"an attachment body over its limit",
         korvi_test::request("POST", "/api/attachments", server.host(),
                             origin + json + "Content-Length: 60000000\r\n", ""),
         413, "too-large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer answer = server.raw(c.request);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(json_of(answer)["code"], c.code);
        // None of the refusals grants cross-origin access: the header is absent.
        EXPECT_EQ(answer.header("access-control-allow-origin"), "");
    }
    // A note over 8 MiB within a body under the body limit: refused by the note's own limit.
    Answer large = server.save("Plan.md", std::string(9 << 20, 'x'), version_tag("plan"));
    EXPECT_EQ(large.status, 413);
    EXPECT_EQ(json_of(large)["code"], "too-large");
    // None of the refused POSTs created A.md, and Plan.md keeps its text.
    EXPECT_FALSE(fs::exists(server.notes() / "A.md"));
    EXPECT_EQ(slurp(server.notes() / "Plan.md"), "plan");
}

TEST(NotesApi, AnotherUsersConnectionGetsNothing) {
    // Connecting as another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    NotesServer server;
    ASSERT_EQ(server.create("Plan.md", "private").status, 201);
    const std::string ask = korvi_test::request("GET", "/api/notes/Plan.md", server.host());
    // The connection made as uid 65534 gets an empty reply, not even an error status; the same
    // request from the test's own user still gets 200.
    EXPECT_EQ(exchange_as(65534, server.port(), ask), "");
    EXPECT_EQ(server.get("/api/notes/Plan.md").status, 200);
}

TEST(NotesApi, AttachmentsAndRawFiles) {
    NotesServer server;
    ASSERT_EQ(server.create("Projects/Plan.md", "# Plan\n").status, 201);
    // Eleven bytes including a NUL, so the length is given explicitly; glib's base64 encoder turns
    // them into the JSON string, and its buffer is copied before g_free.
    const std::string png("\x89PNG\r\n\x1a\n\0\x01\x02", 11);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
    const std::string data = encoded;
    g_free(encoded);

    struct Case {
        const char* near;
        const char* name;
        const char* path;
        const char* link;
    };
    // near puts the attachment in that note's folder, the same name again gets " 2" before the
    // extension, and without near it lands at the top; the link is the file name percent-encoded,
    // with spaces as %20 and parentheses as %28 and %29.
    const Case cases[] = {
        {"Projects/Plan.md", "Pasted image.png", "Projects/Pasted image.png", "Pasted%20image.png"},
        {"Projects/Plan.md", "Pasted image.png", "Projects/Pasted image 2.png",
         "Pasted%20image%202.png"},
        {nullptr, "top (1).png", "top (1).png", "top%20%281%29.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        nlohmann::json body = {{"name", c.name}, {"data", data}};
        if (c.near) body["near"] = c.near;
        Answer stored = server.send("POST", "/api/attachments", body);
        ASSERT_EQ(stored.status, 201) << stored.body;
        // The whole answer is compared, with size being the 11 decoded bytes, not the base64
        // length.
        EXPECT_EQ(json_of(stored),
                  (nlohmann::json{{"path", c.path}, {"link", c.link}, {"size", png.size()}}));
        // The stored file holds the decoded bytes exactly.
        EXPECT_EQ(slurp(server.notes() / c.path), png);
    }
    // The raw route serves the bytes unchanged, with an image content type and a sandbox policy.
    Answer raw = server.get("/files/Projects/Pasted%20image.png");
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.body, png);
    EXPECT_EQ(raw.header("content-type"), "image/png");
    EXPECT_EQ(raw.header("content-security-policy"), "sandbox");
    EXPECT_EQ(server.get("/files/Projects/Missing.png").status, 404);

    // "%%%" is not base64, so the attachment is refused with 400.
    Answer bad = server.send("POST", "/api/attachments", {{"name", "x.png"}, {"data", "%%%"}});
    EXPECT_EQ(bad.status, 400);
    auto list = json_of(server.get("/api/notes"));
    // Three attachments, the ones stored above; the refused one added nothing.
    EXPECT_EQ(list["attachments"].size(), 3u);
}

TEST(NotesApi, SnapshotsKeepWhatASaveReplaced) {
    NotesServer server;
    ASSERT_EQ(server.create("Plan.md", "first").status, 201);
    // Saving "second" over "first" keeps a snapshot of "first".
    ASSERT_EQ(server.save("Plan.md", "second", version_tag("first")).status, 200);
    // Within five minutes of that snapshot, the next save keeps none.
    ASSERT_EQ(server.save("Plan.md", "third", version_tag("second")).status, 200);
    auto list = json_of(server.get("/api/snapshots/Plan.md"));
    ASSERT_EQ(list["snapshots"].size(), 1u);
    const std::string id = list["snapshots"][0]["id"];
    // The one snapshot is of "first", known by its tag, and its text can be read back by id.
    EXPECT_EQ(list["snapshots"][0]["tag"], version_tag("first"));
    EXPECT_EQ(json_of(server.get("/api/snapshots/Plan.md?id=" + id))["text"], "first");

    // Restoring counts as a save: naming the tag of "second" while "third" is on disk is stale.
    Answer stale = server.send("POST", "/api/snapshots/Plan.md", {{"restore", id}},
                               if_match(version_tag("second")));
    EXPECT_EQ(stale.status, 412);
    // With the current tag the snapshot's text is written back, and the answer's tag is that of
    // "first".
    Answer restored = server.send("POST", "/api/snapshots/Plan.md", {{"restore", id}},
                                  if_match(version_tag("third")));
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(json_of(restored)["tag"], version_tag("first"));
    EXPECT_EQ(slurp(server.notes() / "Plan.md"), "first");
}

}  // namespace
}  // namespace korvi_api_test
