// Paths whose real location, after symbolic links, is outside the notes folder are refused; links
// that stay inside work, and a save through one writes the file it leads to.
#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace korvi_server::testing {
namespace {

// Sets up links of every kind around one real note. They lead inside (absolute, relative, through
// a folder alias) or outside (a file, a folder, a relative climb). Others lead into the hidden
// .korvi folder, point at themselves, or lead nowhere.
class Confinement : public StoreTest {
  protected:
    Confinement() : outside_(scratch_.path() / "outside") {
        fs::create_directories(outside_);
        write_file(outside_ / "secret.md", "outside text");
        put("real/target.md", "inside text");
        fs::create_symlink(outside_ / "secret.md", notes() / "out.md");
        fs::create_symlink(outside_, notes() / "outdir");
        fs::create_symlink(notes() / "real/target.md", notes() / "in.md");
        fs::create_symlink("real/target.md", notes() / "rel.md");
        fs::create_symlink(notes() / "real", notes() / "alias");
        // This link is resolved from real/. Climbing two levels from real/ gets out of the notes
        // folder, into the scratch folder's "outside".
        fs::create_symlink("../../outside/secret.md", notes() / "real/up.md");
        fs::create_directories(notes() / ".korvi");
        write_file(notes() / ".korvi/own.md", "ours");
        fs::create_symlink(notes() / ".korvi/own.md", notes() / "hid.md");
        // A link to its own name can never resolve, so any lookup through it fails.
        fs::create_symlink("loop.md", notes() / "loop.md");
        fs::create_symlink("nothing.md", notes() / "gone.md");
        put("file.md", "a file");
    }
    fs::path outside_;
};

// Reads are judged by where a link finally leads. Inside links read the target's text, but the
// path the caller gave is the one reported back. Each kind of bad target has its own failure code.
TEST_F(Confinement, ReadsAnswerByWhereTheLinkLeads) {
    struct Case {
        const char* path;
        const char* code;  // nullptr: read, giving `text`
        const char* text;
    };
    const Case cases[] = {
        {"in.md", nullptr, "inside text"},           {"rel.md", nullptr, "inside text"},
        {"alias/target.md", nullptr, "inside text"}, {"out.md", "outside", nullptr},
        {"outdir/secret.md", "outside", nullptr},    {"real/up.md", "outside", nullptr},
        {"hid.md", "hidden-path", nullptr},          {"loop.md", "bad-path", nullptr},
        {"gone.md", "not-found", nullptr},           {"file.md/x.md", "is-file", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto note = store().read(c.path);
        if (!c.code) {
            ASSERT_TRUE(note.ok()) << note.failure().message;
            EXPECT_EQ(note->text, c.text);
            // The reported path is the one asked for, not the link's target.
            EXPECT_EQ(note->path, c.path);
        } else {
            ASSERT_FALSE(note.ok());
            EXPECT_EQ(note.failure().code, c.code) << note.failure().message;
        }
    }
}

// Every writing operation is refused with "outside" if its source or destination resolves outside.
// That includes creating under a subfolder of the outside link that does not exist yet. Afterwards
// the outside folder holds only its untouched file, and both links are still links.
TEST_F(Confinement, NothingIsWrittenOutside) {
    // This is the correct tag of the outside text, so a refusal can only come from confinement,
    // not from a stale tag.
    std::string tag = version_tag("outside text");
    EXPECT_EQ(store().save("out.md", "changed", tag).outcome.failure().code, "outside");
    EXPECT_EQ(store().save("real/up.md", "changed", tag).outcome.failure().code, "outside");
    EXPECT_EQ(store().create("outdir/new.md", "x", false).failure().code, "outside");
    EXPECT_EQ(store().create("outdir/deeper/new.md", "x", false).failure().code, "outside");
    EXPECT_EQ(store().make_folder("outdir/sub").failure().code, "outside");
    EXPECT_EQ(store().store_attachment("outdir/a.md", "x.png", "png").failure().code, "outside");
    EXPECT_EQ(store().remove("out.md", std::nullopt).outcome.failure().code, "outside");
    EXPECT_EQ(store().move("in.md", "outdir/in.md").failure().code, "outside");
    EXPECT_EQ(store().move("out.md", "moved.md").failure().code, "outside");

    EXPECT_EQ(slurp(outside_ / "secret.md"), "outside text");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_symlink(notes() / "out.md"));
    EXPECT_TRUE(fs::is_symlink(notes() / "in.md"));
}

// Saving through an inside link replaces the file it leads to, while the link stays a link. No
// ".korvi-" temporary remains in either folder.
TEST_F(Confinement, SavingThroughALinkKeepsTheLink) {
    for (const char* link : {"in.md", "rel.md"}) {
        SCOPED_TRACE(link);
        std::string text = std::string("saved through ") + link;
        // The tag is read through the link, so it is the target file's current tag.
        auto saved = store().save(link, text, tag_of(link));
        ASSERT_TRUE(saved.outcome.ok()) << saved.outcome.failure().message;
        EXPECT_TRUE(fs::is_symlink(notes() / link));
        EXPECT_EQ(text_of("real/target.md"), text);
        // No temporary file is left beside the link or beside the file.
        for (const auto& dir : {notes(), notes() / "real"}) {
            for (const auto& entry : fs::directory_iterator(dir)) {
                EXPECT_EQ(entry.path().filename().string().find(".korvi-"), std::string::npos);
            }
        }
    }
}

// A dangling link counts as an existing name for create, yet a save never follows it. The save
// reports "stale" with no current note, and the link's target is never made.
TEST_F(Confinement, ADanglingLinkIsATakenNameThatIsNeverWrittenThrough) {
    EXPECT_EQ(store().create("gone.md", "x", false).failure().code, "exists");
    auto saved = store().save("gone.md", "x", version_tag(""));
    EXPECT_EQ(saved.outcome.failure().code, "stale");
    EXPECT_FALSE(saved.current.has_value());
    EXPECT_FALSE(there("nothing.md"));
    EXPECT_TRUE(fs::is_symlink(notes() / "gone.md"));
}

// Move and remove act on the link itself. Trashing the moved link leaves the target file and its
// text as they were.
TEST_F(Confinement, MovingOrDeletingALinkMovesTheLinkNotItsFile) {
    auto moved = store().move("in.md", "Links/in.md");
    ASSERT_TRUE(moved.ok()) << moved.failure().message;
    EXPECT_TRUE(fs::is_symlink(notes() / "Links/in.md"));
    EXPECT_EQ(text_of("Links/in.md"), "inside text");

    auto trashed = store().remove("Links/in.md", std::nullopt);
    ASSERT_TRUE(trashed.outcome.ok()) << trashed.outcome.failure().message;
    EXPECT_FALSE(there("Links/in.md"));
    EXPECT_EQ(text_of("real/target.md"), "inside text");
}

// Giving the notes folder as a link still works for reads through inner links and for creating new
// notes.
TEST_F(Confinement, TheNotesFolderMayItselfBeALink) {
    fs::path link = scratch_.path() / "link-to-notes";
    fs::create_symlink(notes(), link);
    NoteStore through_link(StoreOptions{link.string(), clock_.function()});
    auto note = through_link.read("in.md");
    ASSERT_TRUE(note.ok()) << note.failure().message;
    EXPECT_EQ(note->text, "inside text");
    auto created = through_link.create("New.md", "new", false);
    ASSERT_TRUE(created.ok()) << created.failure().message;
    EXPECT_EQ(text_of("New.md"), "new");
}

}  // namespace
}  // namespace korvi_server::testing
