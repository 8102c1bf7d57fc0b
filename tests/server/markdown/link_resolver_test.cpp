// Resolving beyond the shared cases: keys, where new notes go, and a resolver kept up to date.
#include "markdown/link_resolver.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace korvi_server {
namespace {

using Path = std::optional<std::string>;

// Tests link_key, new_note_path, LinkResolver and PathMoves. link_key folds a target's last path
// segment into a lookup key, and LinkResolver resolves wiki or markdown targets, written in a
// given note, against its set of known paths. These tests show that any path the resolver finds
// carries the link's own key. The path set can be changed with add and remove, copied, and turned
// into a new resolver through moved and a PathMoves. PathMoves maps old paths to new ones,
// preferring file entries to folder entries and deeper folders to shallower ones. new_note_path
// chooses where a missing note would be created, or returns nothing for a target it refuses.
TEST(LinkKey, LastSegmentFoldedWithoutNoteExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"Projects/Plan.md", "plan"},
        {"Plan", "plan"},
        {"../a/\xC3\x9C"
         "ber.MD",
         "\xC3\xBC"
         "ber"},
        {"img/Chart.PNG", "chart.png"},
        {"Cafe\xCC\x81", "caf\xC3\xA9"},  // decomposed é: the key is composed
        {"Plan.md.md", "plan.md"},
        {"a/", ""},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
    };
    // Cases cover dropping one .md in any case, keeping and lowercasing other extensions,
    // composing a decomposed accent, an empty key after a trailing slash, and replacing an invalid
    // byte.
    for (const auto& [target, key] : cases) EXPECT_EQ(link_key(target), key) << target;
}

// The key contract an index relies on: a link only ever leads to a file with its own key.
TEST(LinkKey, ALinkLeadsOnlyToFilesWithItsKey) {
    // Several files share a key on purpose: three plan notes in different folders and cases, and
    // chart.png, x/Chart.png and chart.png.md. A match made on the wrong key would therefore show
    // up.
    const std::vector<std::string> files = {"Plan.md",
                                            "a/Plan.md",
                                            "a/b/plan.MD",
                                            "chart.png",
                                            "x/Chart.png",
                                            "Notes/\xC3\x9C"
                                            "ber.md",
                                            "chart.png.md",
                                            "a/Idea.md"};
    const LinkResolver resolver(files);
    const std::pair<LinkKind, std::string> links[] = {
        {LinkKind::Wiki, "plan"},
        {LinkKind::Wiki, "b/Plan.md"},
        {LinkKind::Wiki, "chart.png"},
        {LinkKind::Wiki,
         "\xC3\xBC"
         "ber"},
        {LinkKind::Wiki, "../a/Idea"},
        {LinkKind::Markdown, "a/b/plan"},
        {LinkKind::Markdown, "../chart.png"},
        {LinkKind::Markdown, "A/IDEA.md"},
    };
    int led = 0;
    // Each of the 8 links is tried from three folder depths, 24 resolutions in all. Any one that
    // finds a file must find one whose key equals the link's key.
    for (std::string_view from : {"Today.md", "a/Today.md", "a/b/c/Today.md"}) {
        for (const auto& [kind, target] : links) {
            const Path found = resolver.resolve(kind, target, from);
            if (!found) continue;
            ++led;
            EXPECT_EQ(link_key(*found), link_key(target)) << target << " from " << from;
        }
    }
    // At least 12 of the 24 must resolve, so the key check cannot pass by resolving almost
    // nothing.
    EXPECT_GE(led, 12);  // most of them lead somewhere
}

// One new_note_path input with its expected path; nullopt marks a target that must be refused.
struct NewNoteCase {
    LinkKind kind;
    std::string target;
    std::string from;
    Path expect;
};

TEST(NewNotePath, BesideTheNoteOrWhereWritten) {
    // A bare name goes beside the linking note. A wiki target with folders is placed from the
    // root, while ./ and markdown targets are relative to the note, and a leading slash means the
    // root. An extension written as .MD is kept as written. Climbing above the root, segments
    // starting with a dot, a 300-character name, invalid bytes and an empty target each give
    // nullopt.
    const NewNoteCase cases[] = {
        {LinkKind::Wiki, "Someday", "Projects/Plan.md", "Projects/Someday.md"},
        {LinkKind::Wiki, "Ideas/Someday", "Projects/Plan.md", "Ideas/Someday.md"},
        {LinkKind::Wiki, "Someday.MD", "Today.md", "Someday.MD"},
        {LinkKind::Wiki, "./Here", "a/T.md", "a/Here.md"},
        {LinkKind::Wiki, "/Top", "a/T.md", "Top.md"},
        {LinkKind::Markdown, "../x/New.md", "a/b/T.md", "a/x/New.md"},
        {LinkKind::Markdown, "New", "a/T.md", "a/New.md"},
        {LinkKind::Wiki, "../../Out", "a/T.md", std::nullopt},
        {LinkKind::Wiki, ".hidden/X", "T.md", std::nullopt},
        {LinkKind::Wiki, "a/.korvi/X", "T.md", std::nullopt},
        {LinkKind::Wiki, std::string(300, 'x'), "T.md", std::nullopt},
        {LinkKind::Wiki, "bad\xFF", "T.md", std::nullopt},
        {LinkKind::Wiki, "", "T.md", std::nullopt},
    };
    for (const NewNoteCase& c : cases) {
        EXPECT_EQ(new_note_path(c.kind, c.target, c.from), c.expect) << c.target;
    }
}

TEST(LinkResolver, AddingAndRemovingFilesChangesWhereLinksLead) {
    LinkResolver resolver({"x/Plan.md", "a/b/Plan.md"});
    // From a/T.md, Plan first leads to a/b/Plan.md rather than x/Plan.md; once a/Plan.md exists,
    // it leads there instead.
    EXPECT_EQ(resolver.resolve(LinkKind::Wiki, "Plan", "a/T.md"), Path("a/b/Plan.md"));
    resolver.add("a/Plan.md");
    resolver.add("a/Plan.md");  // twice is once
    // size counts distinct paths, so the repeated add leaves 3.
    EXPECT_EQ(resolver.size(), 3u);
    EXPECT_EQ(resolver.resolve(LinkKind::Wiki, "Plan", "a/T.md"), Path("a/Plan.md"));
    resolver.remove("a/Plan.md");
    resolver.remove("a/b/Plan.md");
    // Removing a path the resolver never had is accepted and changes nothing.
    resolver.remove("not/there.md");
    EXPECT_EQ(resolver.resolve(LinkKind::Wiki, "plan", "a/T.md"), Path("x/Plan.md"));
    // A markdown target is read relative to the note's folder, so b/Plan.md from a/T.md means
    // a/b/Plan.md. That file was removed, and the test expects no fallback to x/Plan.md despite
    // its matching key.
    EXPECT_EQ(resolver.resolve(LinkKind::Markdown, "b/Plan.md", "a/T.md"), std::nullopt);
    resolver.remove("x/Plan.md");
    EXPECT_EQ(resolver.resolve(LinkKind::Wiki, "Plan", "a/T.md"), std::nullopt);
}

TEST(LinkResolver, CopiesAndMovedSetsStandOnTheirOwn) {
    // Held in an optional so it can be destroyed while its copy and its moved resolver are still
    // used.
    std::optional<LinkResolver> original(LinkResolver({"Old/A.md", "Old/Sub/B.png", "C.md"}));
    PathMoves moves;
    moves.add_folder("Old", "New");
    moves.add_file("C.md", "Old/C.md");  // into the folder that moves away: files come first
    // moved returns a new resolver over the moved paths. C.md ends at Old/C.md, not New/C.md,
    // because the file entry applies to C.md's own path and the folder entry is not applied again
    // to the result.
    const LinkResolver moved = original->moved(moves);
    LinkResolver copy = *original;
    original.reset();  // nothing may point into the original any more
    // The folder move carries its subfolder along, so Old/Sub/B.png becomes New/Sub/B.png.
    EXPECT_EQ(moved.paths(), (std::vector<std::string>{"New/A.md", "New/Sub/B.png", "Old/C.md"}));
    EXPECT_EQ(copy.resolve(LinkKind::Wiki, "B.png", "C.md"), Path("Old/Sub/B.png"));
    EXPECT_EQ(moved.resolve(LinkKind::Wiki, "B.png", "C.md"), Path("New/Sub/B.png"));
    // Copy assignment replaces the copy's paths with the moved set.
    copy = moved;
    // From Old/C.md, the ../ climbs to the root before entering New.
    EXPECT_EQ(copy.resolve(LinkKind::Markdown, "../New/A.md", "Old/C.md"), Path("New/A.md"));
}

TEST(PathMoves, FileEntriesWinOverFoldersAndDeeperFoldersOverShallower) {
    PathMoves moves;
    moves.add_folder("a", "x");
    moves.add_folder("a/b", "y");
    moves.add_file("a/b/keep.md", "z/keep.md");
    // Only the folder entry for a covers this path, so the prefix a is swapped for x.
    EXPECT_EQ(moves.apply("a/n.md"), "x/n.md");
    // Both a and a/b cover this path, and the deeper a/b wins.
    EXPECT_EQ(moves.apply("a/b/c/n.md"), "y/c/n.md");
    // The file entry wins over the a/b folder entry that also covers it.
    EXPECT_EQ(moves.apply("a/b/keep.md"), "z/keep.md");
    EXPECT_EQ(moves.apply("ab/n.md"), "ab/n.md");  // a folder prefix ends at a '/'
    EXPECT_EQ(moves.apply("a"), "a");              // the folder itself is no file
    // find answers nothing for a path that no entry covers.
    EXPECT_FALSE(moves.find("other.md").has_value());
}

}  // namespace
}  // namespace korvi_server
