// Rewriting after moves, beyond the shared cases: on random folders, notes and moves, every
// rewrite must change nothing but link targets, and every link must lead where it led before.
#include "markdown/link_rewriter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "markdown/note_paths.hpp"

namespace korvi_server {
namespace {

// The original text, got back from a rewrite by undoing its edits; fails when the output differs
// from the input anywhere but in the edits.
std::string undo(const LinkRewrite& rewrite, std::string_view original) {
    // Checks rewrite_links. It takes a note's text and path, the resolvers before and after a set
    // of moves, and the moves themselves. It returns the new text, its edits, the number of links
    // rewritten and the number stranded. undo rebuilds the input from the output and the edits, so
    // any change outside an edit shows as a mismatch. RandomFolder, seeded per round, invents
    // files, notes linking to them in varied wiki and markdown forms amid misleading text, and a
    // move set. The property test parses the text before and after the rewrite and requires each
    // link to keep its kind, embed, fragment and label, and to lead where its old destination was
    // moved.
    std::string back;
    std::size_t out_at = 0;
    std::size_t in_at = 0;
    // Edits are walked in offset order against the original. in_at is where the original's
    // unchanged run resumes, and out_at is the same point in the output, which drifts whenever a
    // replacement differs in length from what it replaced.
    for (const TextEdit& edit : rewrite.edits) {
        // The unchanged run is measured in input offsets. For example, with edits at 4 and 10
        // where the first replaces 2 bytes, in_at is 6 and 4 bytes are copied before the second
        // edit.
        const std::size_t same = edit.offset - in_at;
        back.append(rewrite.text.substr(out_at, same));
        out_at += same;
        // The output at this point must hold the edit's replacement text, or the edit list does
        // not describe the output.
        EXPECT_EQ(rewrite.text.substr(out_at, edit.text.size()), edit.text);
        // The original bytes the edit replaced are put back from the input.
        back.append(original.substr(edit.offset, edit.length));
        out_at += edit.text.size();
        in_at = edit.offset + edit.length;
    }
    // The tail after the last edit is copied as it stands.
    back.append(rewrite.text.substr(out_at));
    return back;
}

class RandomFolder {
  public:
    explicit RandomFolder(unsigned seed) : random_(seed) {}

    // Returns an index below count; count must not be zero.
    std::size_t pick(std::size_t count) { return random_() % count; }
    // True for roughly percent draws out of 100.
    bool chance(int percent) { return static_cast<int>(random_() % 100) < percent; }

    std::vector<std::string> files() {
        // Names include a space, a non-ASCII letter, parentheses, two names differing only in
        // case, and non-note files, so that link forms and case folding are both exercised.
        static const std::vector<std::string> folders = {"", "a", "b", "a/c", "My Folder"};
        static const std::vector<std::string> names = {"Plan.md",
                                                       "plan.md",
                                                       "Idea.md",
                                                       "My Note.md",
                                                       "\xC3\x9C"
                                                       "ber.md",
                                                       "x(1).md",
                                                       "Done.md",
                                                       "img.png",
                                                       "Chart.png",
                                                       "doc.pdf"};
        std::set<std::string> out;
        // The set drops duplicate paths, so draws repeat until 14 distinct files exist out of the
        // 50 folder and name pairs.
        while (out.size() < 14) {
            const std::string& folder = folders[pick(folders.size())];
            const std::string& name = names[pick(names.size())];
            out.insert(folder.empty() ? name : folder + "/" + name);
        }
        return {out.begin(), out.end()};
    }

    // A link from `from` to `to` in one of the ways people write them.
    std::string link(const std::string& from, const std::string& to) {
        // Note names lose their extension by default, and other files keep theirs.
        const bool note = note_paths::has_note_extension(to);
        std::string name(note ? note_paths::strip_note_extension(note_paths::name_of(to))
                              : note_paths::name_of(to));
        const std::string fragment = chance(20) ? "#Part one" : "";
        // About half the links are wiki links, which name the file rather than its path. They are
        // sometimes prefixed by the folder's last segment, sometimes given .md back, sometimes
        // lowercased, and sometimes labelled.
        if (chance(50)) {
            std::string target = name;
            if (chance(30)) {
                const std::string_view folder = note_paths::folder_of(to);
                if (!folder.empty()) target = std::string(note_paths::name_of(folder)) + "/" + name;
            }
            if (note && chance(25)) target += ".md";
            if (chance(20)) {
                for (char& c : target) c = static_cast<char>(std::tolower(c));
            }
            const std::string label = chance(30) ? "|the label" : "";
            // Only non-note files are embedded with !, in about 70% of their links.
            return std::string(!note && chance(70) ? "!" : "") + "[[" + target + fragment + label +
                   "]]";
        }
        // Markdown links instead write a path relative to the linking note's folder.
        std::string path = note_paths::relative(note_paths::folder_of(from), to);
        if (note && chance(20)) path = std::string(note_paths::strip_note_extension(path));
        // ./ is prefixed only when the path does not already start by climbing with ../.
        if (chance(20) && path.substr(0, 3) != "../") path = "./" + path;
        // An angle-bracket destination may hold spaces, so only the other form encodes each space
        // as %20.
        const bool angle = chance(30);
        std::string written;
        for (char c : path) {
            if (!angle && c == ' ') {
                written += "%20";
            } else {
                written += c;
            }
        }
        // Inside angle brackets the fragment keeps its literal space, while outside it is encoded,
        // so both forms carry the same fragment.
        if (angle) written = "<" + written + (fragment.empty() ? "" : "#Part one") + ">";
        const std::string frag = angle || fragment.empty() ? "" : "#Part%20one";
        return std::string(!note && chance(70) ? "!" : "") + "[label](" + written + frag + ")";
    }

    // Builds a note of 5 to 29 pieces, each either a link to a random file (about 40%) or a piece
    // of noise.
    std::string text(const std::string& from, const std::vector<std::string>& files) {
        // The noise has link-like text inside code spans, fences and a comment, links that resolve
        // to nothing, and a web address ending in Plan.md. A rewrite that touches anything but
        // resolved links therefore shows up in undo or in the target checks.
        static const std::vector<std::string> noise = {"Some words ",
                                                       "#tag ",
                                                       "\n",
                                                       "\n\n",
                                                       "- ",
                                                       "> ",
                                                       "`[[Plan]]` ",
                                                       "```\n[[Idea]]\n```\n",
                                                       "[[Nowhere]] ",
                                                       "[x](missing.md) ",
                                                       "[web](https://x.org/Plan.md) ",
                                                       "| a | ",
                                                       "<!-- [[Plan]] -->",
                                                       "    ",
                                                       "\xC3\xA9t\xC3\xA9 ",
                                                       "# Title\n"};
        std::string out;
        const int pieces = 5 + static_cast<int>(pick(25));
        for (int i = 0; i < pieces; ++i) {
            if (chance(40)) {
                out += link(from, files[pick(files.size())]) + " ";
            } else {
                out += noise[pick(noise.size())];
            }
        }
        return out;
    }

    PathMoves moves(const std::vector<std::string>& files) {
        // Each attempt draws one move: a rename in place that gives .md to notes and .png to
        // anything else, a move into another folder, or a whole folder move.
        for (int attempt = 0;; ++attempt) {
            PathMoves moves;
            const std::string& file = files[pick(files.size())];
            switch (pick(3)) {
                case 0: {  // rename in place
                    static const std::vector<std::string> names = {"Renamed", "Plan 2", "Idea",
                                                                   "\xC3\x9C"
                                                                   "ber neu",
                                                                   "x (2)"};
                    const std::string_view folder = note_paths::folder_of(file);
                    std::string name = names[pick(names.size())];
                    name += note_paths::has_note_extension(file) ? ".md" : ".png";
                    moves.add_file(file, folder.empty() ? name : std::string(folder) + "/" + name);
                    break;
                }
                case 1: {  // into another folder
                    static const std::vector<std::string> folders = {"", "b", "z", "a/c/d"};
                    const std::string& folder = folders[pick(folders.size())];
                    const std::string name(note_paths::name_of(file));
                    moves.add_file(file, folder.empty() ? name : folder + "/" + name);
                    break;
                }
                default: {  // a whole folder
                    static const std::vector<std::pair<std::string, std::string>> folders = {
                        {"a", "z/a"}, {"a/c", "c"}, {"b", "a/b"}, {"My Folder", "Other Folder"}};
                    const auto& [from, to] = folders[pick(folders.size())];
                    moves.add_folder(from, to);
                }
            }
            // Moves never replace a file.
            std::set<std::string> after;
            for (const std::string& path : files) after.insert(moves.apply(path));
            // Equal sizes mean no two paths were sent to one place. After more than 50 attempts,
            // the last set is returned regardless.
            if (after.size() == files.size() || attempt > 50) return moves;
        }
    }

  private:
    // Seeded once per instance, so one seed always yields the same files, text and moves.
    std::mt19937 random_;
};

TEST(LinkRewriter, RandomFoldersNotesAndMoves) {
    int rewritten_links = 0;
    // For each of 300 seeds, one folder and one move set are built, and every note in it is
    // rewritten.
    for (unsigned seed = 1; seed <= 300; ++seed) {
        RandomFolder folder(seed);
        const std::vector<std::string> files = folder.files();
        // before indexes the files as they are, and after, derived by moved, is the index the
        // rewrite aims at.
        const LinkResolver before(files);
        const PathMoves moves = folder.moves(files);
        const LinkResolver after = before.moved(moves);
        for (const std::string& path : files) {
            if (!note_paths::has_note_extension(path)) continue;
            const std::string text = folder.text(path, files);
            // The trace names the seed, the note and its text, enough to replay a failure.
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + path + ":\n" + text);
            const LinkRewrite rewrite = rewrite_links(text, path, before, after, moves);
            rewritten_links += rewrite.links;

            // Nothing but link targets changed.
            EXPECT_EQ(undo(rewrite, text), text);
            // With no edits, the output must equal the input byte for byte.
            if (rewrite.edits.empty()) {
                EXPECT_EQ(rewrite.text, text);
            }
            // Each rewritten link is exactly one edit, and the test expects the random names to
            // strand none.
            EXPECT_EQ(rewrite.links, static_cast<int>(rewrite.edits.size()));
            EXPECT_EQ(rewrite.stranded, 0);

            // The same links, each leading where it led.
            const NoteSyntax old_syntax = parse_note(text);
            const NoteSyntax new_syntax = parse_note(rewrite.text);
            EXPECT_EQ(new_syntax.tags, old_syntax.tags);
            ASSERT_EQ(new_syntax.links.size(), old_syntax.links.size());
            std::set<std::size_t> targets;
            for (const Link& link : old_syntax.links) targets.insert(link.target_begin);
            // Each edit must start exactly at an original link's target, so labels, fragments and
            // other text are never touched.
            for (const TextEdit& edit : rewrite.edits) EXPECT_TRUE(targets.contains(edit.offset));
            // Links are resolved from the note's new path, since the note itself may have moved.
            const std::string path_after = moves.apply(path);
            for (std::size_t i = 0; i < old_syntax.links.size(); ++i) {
                const Link& was = old_syntax.links[i];
                const Link& now = new_syntax.links[i];
                EXPECT_EQ(now.kind, was.kind);
                EXPECT_EQ(now.embed, was.embed);
                EXPECT_EQ(now.fragment, was.fragment);
                EXPECT_EQ(now.label, was.label);
                // A link that resolved before must now reach the moved place of its old
                // destination. One that resolved to nothing must keep its target text as written.
                const auto led = before.resolve(was, path);
                if (led) {
                    EXPECT_EQ(after.resolve(now, path_after), moves.apply(*led)) << was.target;
                } else {
                    EXPECT_EQ(now.target, was.target);
                }
            }
            // Stops after the first failing note so that the trace is not buried under repeats.
            if (HasFailure()) return;
        }
    }
    // More than 300 rewritten links over 300 seeds shows that the moves reached links often enough
    // for the checks to mean something.
    EXPECT_GT(rewritten_links, 300);  // the moves did touch many links
}

TEST(LinkRewriter, NamesAWikiLinkCannotHoldAreLeftAndCounted) {
    const LinkResolver before({"Plan.md", "Today.md"});
    PathMoves moves;
    moves.add_file("Plan.md", "Plan #2 [draft].md");
    const std::string text = "[[Plan]] and [p](Plan.md#x)\n";
    const LinkRewrite rewrite = rewrite_links(text, "Today.md", before, before.moved(moves), moves);
    // The new name holds characters a wiki link cannot carry, so [[Plan]] stays as written and is
    // counted stranded. The markdown link gets %20 for spaces and %23 for #, while its brackets
    // are kept.
    EXPECT_EQ(rewrite.text, "[[Plan]] and [p](Plan%20%232%20[draft].md#x)\n");
    EXPECT_EQ(rewrite.links, 1);
    EXPECT_EQ(rewrite.stranded, 1);
}

TEST(LinkRewriter, MarkdownTargetsEncodeWhatWouldBreakThem) {
    const LinkResolver before({"T.md", "a.md"});
    // In a plain destination, % becomes %25, a space %20 and ( %28, while inside angle brackets
    // the space and parenthesis stay and only % is encoded. In the second case the backtick and >
    // are encoded in both forms, and the accented letter stays literal.
    const std::pair<std::string, std::string> cases[] = {
        {"50% (final.md", "[x](50%25%20%28final.md) [y](<50%25 (final.md>)"},
        {"n\xC3\xA9"
         "e`1>.md",
         "[x](n\xC3\xA9"
         "e%601%3E.md) [y](<n\xC3\xA9"
         "e%601%3E.md>)"},
    };
    for (const auto& [name, expect] : cases) {
        PathMoves moves;
        moves.add_file("a.md", name);
        const LinkRewrite rewrite =
            rewrite_links("[x](a.md) [y](<a.md>)", "T.md", before, before.moved(moves), moves);
        EXPECT_EQ(rewrite.text, expect);
        // The angle form parses back to the exact new name.
        EXPECT_EQ(parse_note(rewrite.text).links.at(1).target, name);
    }
    // An author who encoded letters beyond ASCII gets them encoded again; one who did not, not.
    PathMoves moves;
    moves.add_file(
        "\xC3\xA9"
        "a.md",
        "\xC3\xA9t\xC3\xA9.md");
    const LinkResolver accents({"T.md",
                                "\xC3\xA9"
                                "a.md"});
    // The author's choice is read per link from how the old target was written.
    EXPECT_EQ(rewrite_links("[x](%C3%A9a.md) [y](\xC3\xA9"
                            "a.md) [z](%65a.md)",
                            "T.md", accents, accents.moved(moves), moves)
                  .text,
              "[x](%C3%A9t%C3%A9.md) [y](\xC3\xA9t\xC3\xA9.md) [z](%65a.md)");
}

}  // namespace
}  // namespace korvi_server
