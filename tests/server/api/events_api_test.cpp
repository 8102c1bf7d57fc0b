// The event stream of the real korvi-server: every change of the notes folder, by another program
// or through the API, reaches an open stream exactly once; a burst is one resync; a folder switch
// reaches every stream.
#include <gtest/gtest.h>

#include "notes_server.hpp"
#include "store/version_tag.hpp"

namespace korvi_api_test {
namespace {

using korvi::testing::write_file;
using korvi_server::version_tag;

// The events of one change, index progress left out.
std::vector<Sse> changes(EventStream& stream) {
    // Reads events until the stream has been silent for 1200 ms, so all events caused by one
    // change come back in one call; the same call also empties whatever was still queued, which is
    // why each test calls it once before the change it checks.
    std::vector<Sse> events;
    for (auto& event : stream.until_quiet(1200ms)) {
        // Index progress events are dropped here, so the counts asserted by the tests cover only
        // announcements of changes.
        if (event.name != "index") events.push_back(std::move(event));
    }
    return events;
}

// Builds one line per event, its name and then its data as JSON; it serves only as failure text,
// so a wrong count prints what actually arrived.
std::string describe(const std::vector<Sse>& events) {
    std::string text;
    for (const auto& event : events) text += event.name + " " + event.data.dump() + "\n";
    return text;
}

TEST(EventsApi, EachChangeByAnotherProgramArrivesOnceWithItsTag) {
    NotesServer server;
    const fs::path notes = server.notes();
    // The stream is opened before any file is touched, so no change made by the steps below can
    // happen before it listens.
    EventStream stream(server);
    ASSERT_EQ(stream.status(), 200);
    // The first event must be hello, carrying the folder path, the ready state and inotify as the
    // watch method.
    auto hello = stream.next();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->name, "hello");
    EXPECT_EQ(hello->data["folder"], notes.string());
    EXPECT_EQ(hello->data["state"], "ready");
    EXPECT_EQ(hello->data["watch"], "inotify");
    // Waiting for the index and then draining with changes() leaves the stream empty, so the first
    // step sees only its own events.
    ASSERT_TRUE(server.indexed());
    changes(stream);  // what start-up said

    // One outside change: what labels the failure trace, act changes files directly on disk, event
    // is the single expected event name, and an empty event means the change must announce
    // nothing.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string event;
        nlohmann::json data;  // the fields that must be there, with these values
    };
    // The steps run in order on one folder and build on each other: the rename needs the note
    // written two steps before, and its tag is still that of "two!" because a rename keeps the
    // text.
    const Step steps[] = {
        {"a note written",
         [&] { write_file(notes / "Outside.md", "one"); },
         "created",
         {{"path", "Outside.md"}, {"kind", "note"}, {"tag", version_tag("one")}, {"size", 3}}},
        {"the note changed",
         [&] { write_file(notes / "Outside.md", "two!"); },
         "changed",
         {{"path", "Outside.md"}, {"kind", "note"}, {"tag", version_tag("two!")}, {"size", 4}}},
        {"the note renamed",
         [&] { fs::rename(notes / "Outside.md", notes / "Renamed.md"); },
         "renamed",
         {{"from", "Outside.md"},
          {"to", "Renamed.md"},
          {"kind", "note"},
          {"tag", version_tag("two!")}}},
        {"a folder made",
         [&] { fs::create_directory(notes / "Folder"); },
         "created",
         {{"path", "Folder"}, {"kind", "folder"}}},
        {"the note moved into it",
         [&] { fs::rename(notes / "Renamed.md", notes / "Folder/Renamed.md"); },
         "renamed",
         {{"from", "Renamed.md"}, {"to", "Folder/Renamed.md"}}},
        {"the folder renamed",
         [&] { fs::rename(notes / "Folder", notes / "Box"); },
         "renamed",
         {{"from", "Folder"}, {"to", "Box"}, {"kind", "folder"}}},
        {"an attachment written",
         [&] { write_file(notes / "Box/chart.png", "png"); },
         "created",
         {{"path", "Box/chart.png"}, {"kind", "attachment"}}},
        {"the note deleted",
         [&] { fs::remove(notes / "Box/Renamed.md"); },
         "deleted",
         {{"path", "Box/Renamed.md"}, {"kind", "note"}}},
        {"the note touched without a change: nothing to say",
         [&] {
             // Same.md is written and its created event drained inside the act, so the step judges
             // only the second write of identical bytes, which must yield no event.
             write_file(notes / "Same.md", "same");
             changes(stream);
             write_file(notes / "Same.md", "same");
         },
         "",
         {}},
        {"a hidden file: never listed, never announced",
         [&] { write_file(notes / ".hidden.md", "x"); },
         "",
         {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        auto events = changes(stream);
        // An empty expected name demands silence; describe prints any event that came anyway.
        if (step.event.empty()) {
            EXPECT_TRUE(events.empty()) << describe(events);
            continue;
        }
        // Exactly one event per change: a second one, such as a duplicate from the watcher, fails
        // here.
        ASSERT_EQ(events.size(), 1u) << describe(events);
        EXPECT_EQ(events[0].name, step.event);
        // Only the listed fields are compared; further fields in the event data are allowed.
        for (const auto& [field, value] : step.data.items()) {
            EXPECT_EQ(events[0].data[field], value) << field << " in " << events[0].data.dump();
        }
    }
    // The list agrees with what was announced.
    auto list = json_of(server.get("/api/notes"));
    // Outside.md was renamed, moved and deleted and the hidden note is not listed, so the one note
    // left is Same.md, and the only attachment is chart.png.
    EXPECT_EQ(list["notes"].size(), 1u);  // Same.md
    EXPECT_EQ(list["attachments"][0]["path"], "Box/chart.png");
}

TEST(EventsApi, ChangesThroughTheApiAreAnnouncedOnceWithoutAnEcho) {
    NotesServer server;
    EventStream stream(server);
    ASSERT_TRUE(stream.next());  // hello
    ASSERT_TRUE(server.indexed());
    changes(stream);

    struct Step {
        const char* what;
        std::function<Answer()> act;
        // The expected event names in order; an empty list means the step must announce nothing.
        std::vector<std::string> events;
    };
    // Counts follow from the steps: creating Deep/Er/Idea.md expects three created events,
    // matching the two folders that did not exist plus the note, and moving Plan.md expects the
    // rename plus a changed event for the note whose [[Plan]] link it rewrote.
    const Step steps[] = {
        {"create", [&] { return server.create("Plan.md", "one"); }, {"created"}},
        {"save", [&] { return server.save("Plan.md", "two", version_tag("one")); }, {"changed"}},
        {"save the same text",
         [&] { return server.save("Plan.md", "two", version_tag("two")); },
         {}},
        {"create in a new folder",
         [&] { return server.create("Deep/Er/Idea.md", "[[Plan]]"); },
         {"created", "created", "created"}},
        {"move, rewriting a link",
         [&] {
             return server.send("POST", "/api/move", {{"from", "Plan.md"}, {"to", "Plan 2.md"}});
         },
         {"renamed", "changed"}},
        {"delete",
         [&] { return server.send("DELETE", "/api/files/Plan%202.md", {}); },
         {"deleted"}},
        {"make a folder",
         [&] {
             return server.send("POST", "/api/folders", {{"path", "Empty"}});
         },
         {"created"}},
        {"remove it", [&] { return server.send("DELETE", "/api/folders/Empty", {}); }, {"deleted"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Answer answer = step.act();
        // Every step must succeed, with any status below 300, before its events are judged.
        EXPECT_LT(answer.status, 300) << answer.body;
        auto events = changes(stream);
        std::vector<std::string> names;
        for (const auto& event : events) names.push_back(event.name);
        // Names are compared as an ordered list, so both the count and the order of events matter.
        EXPECT_EQ(names, step.events) << describe(events);
        // A page knows its own save by the tag: the event's is the answer's.
        if (std::string(step.what) == "save") {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].data["tag"], json_of(answer)["tag"]);
        }
    }
}

TEST(EventsApi, ABurstOfOutsideChangesIsOneResync) {
    NotesServer server;
    EventStream stream(server);
    ASSERT_TRUE(stream.next());
    ASSERT_TRUE(server.indexed());
    changes(stream);
    fs::create_directories(server.notes() / "Import");
    // A thousand files written directly one after the other, far more than should be announced one
    // by one.
    for (int i = 0; i < 1000; ++i) {
        write_file(server.notes() / "Import" / ("Note " + std::to_string(i) + ".md"),
                   "imported note " + std::to_string(i));
    }
    auto events = changes(stream);
    int resyncs = 0;
    for (const auto& event : events) resyncs += event.name == "resync";
    // Exactly one resync must come; with at most three events in all, a few single events before
    // it are tolerated but not one per file.
    EXPECT_EQ(resyncs, 1) << describe(events);
    EXPECT_LE(events.size(), 3u) << describe(events);
    // After a resync the page fetches the list: it holds them all, and search finds them.
    EXPECT_EQ(json_of(server.get("/api/notes"))["notes"].size(), 1000u);
    ASSERT_TRUE(server.indexed());
    // Only total is read; it must count all 1000 imported notes once the index has caught up.
    EXPECT_EQ(json_of(server.get("/api/search?q=imported&limit=0"))["total"], 1000);

    // A folder of many notes moved in from elsewhere is one path to the watcher, but too many
    // changes to announce one by one.
    changes(stream);
    // The notes are written under scratch, outside the watched folder, so nothing is announced
    // until the rename below.
    const fs::path elsewhere = server.scratch() / "Elsewhere";
    fs::create_directories(elsewhere / "Sub");
    for (int i = 0; i < 300; ++i) {
        write_file(elsewhere / "Sub" / ("Moved " + std::to_string(i) + ".md"), "moved in");
    }
    // The rename brings the folder in as one path, yet it holds 300 notes to take up.
    fs::rename(elsewhere, server.notes() / "Moved in");
    events = changes(stream);
    // The only event allowed is the resync itself, with no single events before it.
    ASSERT_EQ(events.size(), 1u) << describe(events);
    EXPECT_EQ(events[0].name, "resync");
    // The 1000 notes imported earlier plus the 300 moved in give 1300.
    EXPECT_EQ(json_of(server.get("/api/notes"))["notes"].size(), 1300u);
}

TEST(EventsApi, AFolderSwitchReachesAnOpenStream) {
    NotesServer server;
    const fs::path other = server.scratch() / "Other notes";
    fs::create_directories(other);
    write_file(other / "Elsewhere.md", "elsewhere");
    // Here.md sits in the original folder so the later checks can tell the two folders apart.
    write_file(server.notes() / "Here.md", "here");
    EventStream stream(server);
    ASSERT_TRUE(stream.next());

    Answer switched = server.send("POST", "/api/folder", {{"path", other.string()}});
    ASSERT_EQ(switched.status, 200) << switched.body;
    // The answer and the folder event carry the same two fields and nothing else, since the JSON
    // is compared whole.
    EXPECT_EQ(json_of(switched), (nlohmann::json{{"folder", other.string()}, {"state", "ready"}}));
    // Other events may come first; next_that skips them until the folder event.
    auto event = stream.next_that([](const Sse& e) { return e.name == "folder"; });
    ASSERT_TRUE(event);
    EXPECT_EQ(event->data, (nlohmann::json{{"folder", other.string()}, {"state", "ready"}}));
    auto list = json_of(server.get("/api/notes"));
    // After the switch the list holds only the new folder's note; Here.md is no longer in it.
    ASSERT_EQ(list["notes"].size(), 1u);
    EXPECT_EQ(list["notes"][0]["path"], "Elsewhere.md");
    EXPECT_EQ(json_of(server.get("/api/status"))["folder"], other.string());

    // The old folder is no longer watched; the new one is.
    changes(stream);
    // One write in each folder, but only the write in the new folder may produce an event.
    write_file(server.notes() / "Here.md", "changed in the old folder");
    write_file(other / "Elsewhere.md", "changed in the new folder");
    auto events = changes(stream);
    ASSERT_EQ(events.size(), 1u) << describe(events);
    EXPECT_EQ(events[0].data["path"], "Elsewhere.md");

    // A new stream says hello from the new folder.
    EventStream fresh(server);
    // A stream opened after the switch reports the new folder in its hello.
    auto hello = fresh.next();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->data["folder"], other.string());
}

}  // namespace
}  // namespace korvi_api_test
