// The catalog: what is known of the notes folder between two looks at the disk.
#include "notes/catalog.hpp"

#include <gtest/gtest.h>

namespace korvi_server {
namespace {

// Builds a note entry with the given mtime and a fixed size of 10. Two such entries can therefore
// differ only by mtime, and the listing comparison below relies on that.
CatalogFile note(std::int64_t mtime, std::string tag = "", bool indexed = false) {
    return CatalogFile{FileKind::Note, FileStamp{mtime, 10}, std::move(tag), indexed};
}

// Paths come out in the order files() iterates. The expected vectors later are in byte order, so
// these tests assume files() yields sorted paths.
std::vector<std::string> paths(const Catalog& catalog) {
    std::vector<std::string> all;
    for (const auto& [path, file] : catalog.files()) all.push_back(path);
    return all;
}

// Copies the catalog's folder set in its iteration order. The expectations compare it against
// byte-sorted vectors.
std::vector<std::string> folders(const Catalog& catalog) {
    return {catalog.folders().begin(), catalog.folders().end()};
}

// put_file returns only the folders it had to create, parents before children. A second file under
// existing folders, or a file at the top level, adds none.
TEST(Catalog, PuttingAFileAddsItsFoldersParentsFirst) {
    Catalog catalog;
    EXPECT_EQ(catalog.put_file("a/b/c/x.md", note(1)),
              (std::vector<std::string>{"a", "a/b", "a/b/c"}));
    EXPECT_EQ(catalog.put_file("a/b/y.md", note(1)), std::vector<std::string>{});
    EXPECT_EQ(catalog.put_file("top.md", note(1)), std::vector<std::string>{});
    EXPECT_EQ(catalog.note_count(), 3u);
    // A wiki link by bare name finds the note however deep it sits.
    EXPECT_EQ(catalog.resolver().resolve(LinkKind::Wiki, "x", ""), "a/b/c/x.md");
}

// Renaming "a" must match whole path components, so "ab/z.md" and "a.md" stay where they are. An
// empty folder moves along with the files.
TEST(Catalog, AFolderRenameMovesWhatIsBelowItAndNothingBeside) {
    Catalog catalog;
    catalog.put_file("a/x.md", note(1, "tag-x", true));
    catalog.put_file("a/b/y.png", CatalogFile{FileKind::Attachment, {1, 5}, {}, false});
    catalog.put_file("ab/z.md", note(1));
    catalog.put_file("a.md", note(1));
    catalog.add_folder("a/empty");

    // The result lists only files, as (old, new) pairs sorted by old path: "a/b/y.png" sorts
    // before "a/x.md" because 'b' < 'x'.
    auto moved = catalog.rename("a", "c/d");
    EXPECT_EQ(moved, (std::vector<std::pair<std::string, std::string>>{{"a/b/y.png", "c/d/b/y.png"},
                                                                       {"a/x.md", "c/d/x.md"}}));
    EXPECT_EQ(paths(catalog),
              (std::vector<std::string>{"a.md", "ab/z.md", "c/d/b/y.png", "c/d/x.md"}));
    // "a" and "a/b" are gone, "c" appears as the parent of "c/d", and the empty folder "a/empty"
    // becomes "c/d/empty".
    EXPECT_EQ(folders(catalog), (std::vector<std::string>{"ab", "c", "c/d", "c/d/b", "c/d/empty"}));
    // The tag travels; the index holds the file under its old path only.
    EXPECT_EQ(catalog.find("c/d/x.md")->tag, "tag-x");
    EXPECT_FALSE(catalog.find("c/d/x.md")->indexed);
    EXPECT_EQ(catalog.resolver().resolve(LinkKind::Wiki, "x", ""), "c/d/x.md");
    // The resolver forgets the old path, so a link to "a/x" no longer resolves.
    EXPECT_FALSE(catalog.resolver().resolve(LinkKind::Wiki, "a/x", ""));
    // Renaming an unknown path moves nothing and returns an empty list.
    EXPECT_TRUE(catalog.rename("nothing", "else").empty());
}

// Kind follows the extension. ".txt" makes the file an attachment, its tag is dropped and it stops
// counting as a note.
TEST(Catalog, AFileRenamedToAnotherKindChangesKind) {
    Catalog catalog;
    catalog.put_file("a.md", note(1, "tag"));
    catalog.rename("a.md", "a.txt");
    ASSERT_NE(catalog.find("a.txt"), nullptr);
    EXPECT_EQ(catalog.find("a.txt")->kind, FileKind::Attachment);
    EXPECT_EQ(catalog.find("a.txt")->tag, "");
    EXPECT_EQ(catalog.note_count(), 0u);
}

// Removal takes only what lies below the folder component "a". It returns the removed files in
// sorted order and drops their folders too.
TEST(Catalog, RemovingAFolderTakesOnlyWhatIsBelowIt) {
    Catalog catalog;
    catalog.put_file("a/x.md", note(1));
    catalog.put_file("a/b/y.md", note(1));
    catalog.put_file("ab/z.md", note(1));
    EXPECT_EQ(catalog.remove_folder("a"), (std::vector<std::string>{"a/b/y.md", "a/x.md"}));
    EXPECT_EQ(paths(catalog), std::vector<std::string>{"ab/z.md"});
    EXPECT_EQ(folders(catalog), std::vector<std::string>{"ab"});
    EXPECT_EQ(catalog.note_count(), 1u);
}

// compare() only reports the differences; replace() then adopts the listing. Afterwards the same
// listing compares as empty.
TEST(Catalog, AListingComparedAndTakenOver) {
    Catalog catalog;
    catalog.put_file("same.md", note(1, "tag-same", true));
    catalog.put_file("changed.md", note(1, "tag-old", true));
    catalog.put_file("gone.md", note(1));
    catalog.put_file("kind.md", note(1));
    catalog.add_folder("old");

    FolderListing listing;
    // Each entry is path, mtime, size. "changed.md" differs from the catalog in mtime (2 against
    // 1); "same.md" matches in both and counts as unchanged.
    listing.notes = {{"changed.md", 2, 10}, {"new.md", 1, 10}, {"same.md", 1, 10}};
    // "kind.md" has no counterpart, so it is reported as deleted. "kind.md.png" is a new
    // attachment.
    listing.attachments = {{"kind.md.png", 1, 10}};
    listing.folders = {"fresh"};
    ListingChanges changes = catalog.compare(listing);
    auto names = [](const std::vector<ListedFile>& files) {
        std::vector<std::string> out;
        for (const auto& file : files) out.push_back(file.path);
        return out;
    };
    // Created files come notes first, then attachments, following the listing's order rather than
    // a single sort: "new.md" comes before "kind.md.png".
    EXPECT_EQ(names(changes.created), (std::vector<std::string>{"new.md", "kind.md.png"}));
    EXPECT_EQ(names(changes.changed), std::vector<std::string>{"changed.md"});
    EXPECT_EQ(changes.deleted, (std::vector<std::string>{"gone.md", "kind.md"}));
    EXPECT_EQ(changes.folders_created, std::vector<std::string>{"fresh"});
    EXPECT_EQ(changes.folders_deleted, std::vector<std::string>{"old"});

    // Unchanged entries keep their tag and indexed flag. Changed ones are reset so they will be
    // read again.
    catalog.replace(listing);
    EXPECT_EQ(catalog.find("same.md")->tag, "tag-same");  // unchanged: what was known stays
    EXPECT_TRUE(catalog.find("same.md")->indexed);
    EXPECT_EQ(catalog.find("changed.md")->tag, "");  // changed: to be read again
    EXPECT_FALSE(catalog.find("changed.md")->indexed);
    EXPECT_EQ(catalog.find("gone.md"), nullptr);
    // The three notes are changed.md, new.md and same.md. kind.md is no longer among them.
    EXPECT_EQ(catalog.note_count(), 3u);
    EXPECT_TRUE(catalog.compare(listing).empty());
    EXPECT_EQ(catalog.resolver().resolve(LinkKind::Wiki, "new", ""), "new.md");
    EXPECT_FALSE(catalog.resolver().resolve(LinkKind::Wiki, "gone", ""));
}

}  // namespace
}  // namespace korvi_server
