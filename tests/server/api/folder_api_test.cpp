// The notes folder itself through the real korvi-server: a REPO_PATH that cannot be used is a
// state the API reports (never a crash), switching to another folder, and browsing for one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "notes_server.hpp"

namespace korvi_api_test {
namespace {

using korvi::testing::write_file;
using ::testing::HasSubstr;

TEST(FolderApi, AnUnusableNotesFolderIsReportedAndAnotherCanBeChosen) {
    korvi::testing::ScratchDir places;
    // A plain file that the second case uses as REPO_PATH.
    write_file(places.path() / "a file", "not a folder");
    struct Case {
        const char* what;
        fs::path repo;
        std::string state;
        std::string says;
    };
    // Three unusable settings; the empty path reports the same state as a missing folder, but with
    // a message naming REPO_PATH.
    const Case cases[] = {
        {"missing", places.path() / "gone", "folder-missing", "does not exist"},
        {"a file", places.path() / "a file", "not-a-folder", "is a file, not a folder"},
        {"not named", "", "folder-missing", "REPO_PATH is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The server is started on the unusable path and must still come up and answer.
        NotesServer server(ServerSetup{c.repo});
        // Status still answers, carrying the state and a message with the reason.
        auto status = json_of(server.get("/api/status"));
        EXPECT_EQ(status["state"], c.state);
        EXPECT_THAT(status["message"].get<std::string>(), HasSubstr(c.says));
        // The same reason must also appear in the server's own output.
        EXPECT_THAT(server.output(), HasSubstr(c.says));
        struct Refused {
            std::string method;
            std::string path;
            nlohmann::json body;
        };
        // Routes that need the folder; a null body marks a GET.
        const Refused refused[] = {
            {"GET", "/api/notes", nullptr},
            {"GET", "/api/notes/Plan.md", nullptr},
            {"GET", "/api/search?q=plan", nullptr},
            {"GET", "/api/tags", nullptr},
            {"GET", "/api/titles?q=p", nullptr},
            {"GET", "/files/a.png", nullptr},
            {"POST", "/api/notes", {{"path", "Plan.md"}}},
            {"POST", "/api/folders", {{"path", "Box"}}},
        };
        for (const Refused& r : refused) {
            SCOPED_TRACE(r.path);
            Answer answer =
                r.body.is_null() ? server.get(r.path) : server.send(r.method, r.path, r.body);
            // Each is refused with 503, and its code repeats the state from the status answer.
            EXPECT_EQ(answer.status, 503);
            EXPECT_EQ(json_of(answer)["code"], c.state);
        }
        // Another folder, and all is well.
        const fs::path good = server.scratch() / "Good notes";
        fs::create_directories(good);
        write_file(good / "Plan.md", "plan");
        Answer switched = server.send("POST", "/api/folder", {{"path", good.string()}});
        EXPECT_EQ(switched.status, 200) << switched.body;
        auto list = json_of(server.get("/api/notes"));
        ASSERT_EQ(list["notes"].size(), 1u) << list.dump();
        EXPECT_EQ(server.read_note("Plan.md")["text"], "plan");
    }
}

TEST(FolderApi, AMissingNotesFolderThatAppearsIsTakenUp) {
    korvi::testing::ScratchDir places;
    const fs::path later = places.path() / "later";
    NotesServer server(ServerSetup{later});
    // Before the folder exists, the list of notes is refused.
    EXPECT_EQ(server.get("/api/notes").status, 503);
    fs::create_directories(later);
    write_file(later / "Plan.md", "plan");
    // Polled for up to ten seconds, since the server notices the new folder by itself; the second
    // poll waits for the note to be listed, which may come after the first 200.
    EXPECT_TRUE(
        korvi_test::eventually([&] { return server.get("/api/notes").status == 200; }, 10s));
    EXPECT_TRUE(korvi_test::eventually(
        [&] { return json_of(server.get("/api/notes"))["notes"].size() == 1; }, 10s));
    // The index must cover the note that appeared, so search finds it once.
    EXPECT_TRUE(server.indexed());
    EXPECT_EQ(json_of(server.get("/api/search?q=plan"))["total"], 1);
}

TEST(FolderApi, AnUnreadableNotesFolderIsReported) {
    // Root reads every folder: the server runs as nobody, and so does its client.
    const bool root = ::geteuid() == 0;
    korvi::testing::ScratchDir places;
    // Others need read and search rights on the parent so that, as another user, the failure comes
    // from the locked folder itself.
    fs::permissions(places.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path locked = places.path() / "locked";
    fs::create_directories(locked);
    write_file(locked / "Secret.md", "secret");
    // No rights at all on the notes folder, after its note was written.
    fs::permissions(locked, fs::perms::none);
    NotesServer server(ServerSetup{locked, "http://127.0.0.1:9/unused", root});
    // Without root the request goes through the usual raw path; as root it is sent by exchange_as
    // as uid 65534, and the raw reply is parsed here.
    auto ask = [&](const std::string& path) {
        const std::string request =
            korvi_test::request("GET", path, server.host(), "Connection: close\r\n");
        if (!root) return server.raw(request);
        std::string got = exchange_as(65534, server.port(), request);
        Answer answer;
        auto end = got.find("\r\n\r\n");
        // A reply starting "HTTP/1.1 503 ..." has its status at offsets 9 to 11, so substr(9, 3)
        // gives 503 and the body starts after the blank line; a reply too short or without a
        // header end leaves the answer at its defaults.
        if (got.size() > 12 && end != std::string::npos) {
            answer.status = std::stoi(got.substr(9, 3));
            answer.body = got.substr(end + 4);
        }
        return answer;
    };
    Answer status = ask("/api/status");
    ASSERT_EQ(status.status, 200) << status.body;
    // Status itself still answers 200 and names the state.
    EXPECT_EQ(json_of(status)["state"], "folder-unreadable");
    Answer notes = ask("/api/notes");
    EXPECT_EQ(notes.status, 503);
    EXPECT_EQ(json_of(notes)["code"], "folder-unreadable");
    // The refusal must not name the note inside the locked folder.
    EXPECT_THAT(notes.body, ::testing::Not(HasSubstr("Secret")));
    // Rights are given back so the scratch directory can be removed afterwards.
    fs::permissions(locked, fs::perms::owner_all);
}

TEST(FolderApi, SwitchingRefusalsBrowsingAndNoDialog) {
    NotesServer server;
    write_file(server.scratch() / "a file", "x");
    struct Case {
        nlohmann::json body;
        int status;
        std::string code;
    };
    // A relative path, a missing folder, a plain file, and create without a path are each refused
    // with their own status and code.
    const Case cases[] = {
        {{{"path", "relative/notes"}}, 400, "bad-request"},
        {{{"path", (server.scratch() / "missing").string()}}, 404, "not-found"},
        {{{"path", (server.scratch() / "a file").string()}}, 409, "is-file"},
        {{{"create", true}}, 400, "bad-request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        Answer answer = server.send("POST", "/api/folder", c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(json_of(answer)["code"], c.code);
    }
    // None of the refusals changed the current folder.
    EXPECT_EQ(json_of(server.get("/api/status"))["folder"], server.notes().string());

    const fs::path made = server.scratch() / "New notes";
    // With create set, a missing folder is made and switched to.
    Answer created =
        server.send("POST", "/api/folder", {{"path", made.string()}, {"create", true}});
    EXPECT_EQ(created.status, 200) << created.body;
    EXPECT_TRUE(fs::is_directory(made));

    // Browsing lists folders only: the plain file "a file" in scratch is left out.
    auto browsed =
        json_of(server.get("/api/folder/browse?path=" + encoded(server.scratch().string())));
    std::vector<std::string> names;
    for (const auto& folder : browsed["folders"]) names.push_back(folder["name"]);
    // The order is not byte order, in which "New notes" would come first because capitals sort
    // before lowercase; here it falls between home and notes, as a case-insensitive order puts it.
    EXPECT_EQ(names,
              (std::vector<std::string>{"cache", "data", "dist", "home", "New notes", "notes"}));
    // Recent folders come newest first: the folder just made, then the folder the server started
    // with.
    EXPECT_EQ(browsed["recent"][0], made.string());
    EXPECT_EQ(browsed["recent"][1], server.notes().string());
    EXPECT_EQ(server.get("/api/folder/browse?path=relative").status, 400);

    // No desktop session here: no dialog to show, and the page is told to offer its own.
    Answer chooser = server.send("POST", "/api/folder/choose", nlohmann::json::object());
    EXPECT_EQ(chooser.status, 503);
    EXPECT_EQ(json_of(chooser)["code"], "no-dialog");
}

}  // namespace
}  // namespace korvi_api_test
