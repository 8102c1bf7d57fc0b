// What the shared cases cannot say: the byte ranges a rewrite relies on, and inputs built to hurt
// (deep nesting, unclosed constructs, invalid UTF-8, megabytes), checked for sane answers.
#include "markdown/note_syntax.hpp"

#include "markdown/tag_syntax.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>

namespace korvi_server {
namespace {

// Tests parse_note's link and tag output: the exact byte ranges of each link and its written
// target, tag normalization, tag_and_parents, and robustness on hostile, random and megabyte
// inputs. expect_consistent is the shared check. It requires links in text order with ranges
// nested inside the text, a source that starts and ends with the right brackets, and a line number
// matching the newlines before the link. It also requires tags to be nonempty, valid UTF-8.
// Hostile and random texts are fed to it besides having their link counts checked.
std::string_view slice(std::string_view text, std::size_t begin, std::size_t end) {
    return text.substr(begin, end - begin);
}

struct RangeCase {
    std::string text;
    std::string source;
    std::string target;  // the raw target text a rewrite replaces
};

TEST(NoteSyntax, RangesOfSourceAndWrittenTarget) {
    // Target ranges cover the target as written. They leave out padding spaces, angle brackets,
    // fragment, title and label, but keep escapes and percent-encoding, and a link may span lines
    // inside a quote or list item.
    const RangeCase cases[] = {
        {"x [[Plan#Risks|the plan]] y", "[[Plan#Risks|the plan]]", "Plan"},
        {"[[  Plan  ]]", "[[  Plan  ]]", "Plan"},
        {"| [[Plan\\|p]] |", "[[Plan\\|p]]", "Plan"},
        {"! ![[a b.png|300]]", "![[a b.png|300]]", "a b.png"},
        {"[a](<My note.md#Part>)", "[a](<My note.md#Part>)", "My note.md"},
        {"[a](../Other%20note.md#x \"t\")", "[a](../Other%20note.md#x \"t\")",
         "../Other%20note.md"},
        {"[a](a\\#b.md#c)", "[a](a\\#b.md#c)", "a\\#b.md"},
        {"> [a\n> b](x.md)", "[a\n> b](x.md)", "x.md"},
        {"- [a](\n  next.md)", "[a](\n  next.md)", "next.md"},
        {" 1. ![i](\tp.png )", "![i](\tp.png )", "p.png"},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.text);
        const NoteSyntax syntax = parse_note(c.text);
        // ASSERT ends this case before links[0] is read when the count is wrong.
        ASSERT_EQ(syntax.links.size(), 1u);
        const Link& link = syntax.links[0];
        EXPECT_EQ(slice(c.text, link.begin, link.end), c.source);
        EXPECT_EQ(slice(c.text, link.target_begin, link.target_end), c.target);
    }
}

TEST(NoteSyntax, TagsAreComparedNormalizedAndLowercased) {
    // Decomposed and composed accents, and letter case beyond ASCII, make one tag.
    EXPECT_EQ(parse_note("#Cafe\xCC\x81 #CAF\xC3\x89 #caf\xC3\xA9").tags,
              std::vector<std::string>{"caf\xC3\xA9"});
    EXPECT_EQ(parse_note("#\xC3\x9C"
                         "ber/Sub")
                  .tags,
              std::vector<std::string>{"\xC3\xBC"
                                       "ber/sub"});
}

TEST(NoteSyntax, ANestedTagCountsForItsParents) {
    EXPECT_EQ(tag_and_parents("a/b/c"), (std::vector<std::string>{"a", "a/b", "a/b/c"}));
    // An empty segment adds no parent of its own: a//b gives only a and a//b.
    EXPECT_EQ(tag_and_parents("a//b"), (std::vector<std::string>{"a", "a//b"}));
    EXPECT_EQ(tag_and_parents("plain"), std::vector<std::string>{"plain"});
}

// --- inputs built to hurt ------------------------------------------------------------------------

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Everything a parse answers must be consistent with the text, whatever the text.
void expect_consistent(std::string_view text, const NoteSyntax& syntax) {
    // last_begin also marks where the next newline count starts, so each newline is counted once
    // and line stays 1-based.
    std::size_t last_begin = 0;
    int line = 1;
    for (const Link& link : syntax.links) {
        // These are ASSERTs so that a bad range stops the check before it is used to slice the
        // text.
        ASSERT_LT(link.begin, link.end);
        ASSERT_LE(link.end, text.size());
        ASSERT_LE(link.begin, link.target_begin);
        ASSERT_LE(link.target_begin, link.target_end);
        ASSERT_LE(link.target_end, link.end);
        // Links must come in nondecreasing order of start.
        ASSERT_GE(link.begin, last_begin);
        const std::string_view source = slice(text, link.begin, link.end);
        if (link.kind == LinkKind::Wiki) {
            // An embedded wiki link's source has ! before [[.
            EXPECT_EQ(source.substr(link.embed ? 1 : 0, 2), "[[");
            EXPECT_EQ(source.substr(source.size() - 2), "]]");
            EXPECT_FALSE(link.target.empty());
        } else {
            EXPECT_EQ(source.substr(0, link.embed ? 2 : 1), link.embed ? "![" : "[");
            EXPECT_EQ(source.back(), ')');
        }
        line += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(last_begin),
                                            text.begin() + static_cast<std::ptrdiff_t>(link.begin),
                                            '\n'));
        EXPECT_EQ(link.line, line);
        last_begin = link.begin;
    }
    for (const std::string& tag : syntax.tags) {
        EXPECT_FALSE(tag.empty());
        EXPECT_TRUE(g_utf8_validate(tag.data(), static_cast<gssize>(tag.size()), nullptr)) << tag;
    }
}

struct HostileCase {
    std::string name;
    std::string text;
    std::size_t links;
};

TEST(NoteSyntax, HostileInputs) {
    // Most cases repeat one construct this many times.
    const std::size_t many = 100'000;
    // Unclosed fences, and comments that open a line, hide everything after them. Unclosed inline
    // comments and HTML tags hide nothing, and each [[x]] in them still counts. Among nested
    // brackets only one link forms, except images, where each ![ pairs with its own ](b.png). The
    // NUL case gives an explicit length so the zero bytes stay in the text.
    const HostileCase cases[] = {
        {"unclosed fence hides the rest", "```\n" + repeat("[[x]] #t\n", many), 0},
        {"unclosed tilde fence in a list item ends with the item",
         "- ~~~\n  [[hidden]]\n" + repeat("[[x]]\n", 3), 3},
        {"nested brackets", repeat("[", many) + "x" + repeat("]", many), 1},
        {"nested wiki openers", repeat("[[", many) + "x]]", 1},
        {"nested images", repeat("![", many) + "a" + repeat("](b.png)", many), many},
        {"nested parentheses in a destination",
         "[a](" + repeat("(", many) + repeat(")", many) + ")", 0},
        {"openers then closers with destinations", repeat("[", many) + repeat("](x.md)", many), 1},
        {"unclosed titles", repeat("[a](b \"", many), 0},
        {"unclosed angle destinations", repeat("[a](<b ", many), 0},
        {"a comment opening a line runs to its end", "<!--\n" + repeat("[[x]]\n", many), 0},
        {"unclosed comments", "a " + repeat("<!-- [[x]] ", many), many},
        {"unclosed HTML tags", repeat("<a title=\"[[x]] ", many), many},
        {"backtick runs of every length",
         [&] {
             std::string s;
             // Runs of lengths 1 to 1499 never meet a run of equal length, so no code span closes
             // and all 1499 links count.
             for (std::size_t n = 1; n < 1500; ++n) s += repeat("`", n) + " [[x]] ";
             return s;
         }(),
         1499},
        {"deep block quotes", repeat(">", many) + " [[x]]\n" + repeat("\n", many), 1},
        {"deep lists then blank lines", repeat("1. ", many) + "[[x]]\n" + repeat("\n", many), 1},
        {"deep lists then indented lines",
         repeat("- ", 20'000) + "[[x]]\n" + repeat(repeat(" ", 40'000) + "[[y]]\n", 20), 21},
        {"a line of list markers ending in text", repeat("- ", many) + "x", 0},
        {"front matter that never closes", "---\n" + repeat("tags: [a]\n", many), 0},
        {"invalid UTF-8 around syntax",
         "#caf\xC3 [[\xFF\xFE]] [a](\xC3%FF.md) #\xE6\x97 \xF4\x90\x80\x80#x", 2},
        {"NUL bytes", std::string("[[a\0b]] #t\0ag", 13), 1},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const NoteSyntax syntax = parse_note(c.text);
        EXPECT_EQ(syntax.links.size(), c.links);
        expect_consistent(c.text, syntax);
    }
}

TEST(NoteSyntax, RandomTextsOfSyntaxPieces) {
    const std::vector<std::string> pieces = {
        "[",    "]",    "(",    ")",      "[[",    "]]",     "![",   "`",        "``",
        "```",  "~~~",  "\n",   "\n\n",   "    ",  "> ",     "- ",   "1. ",      "#",
        "#tag", "<!--", "-->",  "<",      ">",     "\\",     "!",    "|",        "x.md",
        " ",    "\t",   "\r\n", "%",      "%20",   "\xFF",   "\xC3", "\xC3\xA9", "---\n",
        "\"",   "'",    "a",    "https:", "<pre>", "</pre>", "/",    "..",       "#x/y"};
    // A fixed seed makes each round's text reproducible from the trace.
    std::mt19937 random(20250101);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Texts of 0 to 59 pieces, so the empty text is included.
        const int length = static_cast<int>(random() % 60);
        for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        SCOPED_TRACE(text);
        const NoteSyntax syntax = parse_note(text);
        expect_consistent(text, syntax);
        // Stops at the first failing text to keep the output readable.
        if (HasFailure()) return;
    }
}

TEST(NoteSyntax, AMegabyteNote) {
    // A long note of ordinary paragraphs, lists, code and front matter, with known counts.
    std::string text = "---\ntags: [big]\n---\n";
    int links = 0;
    std::size_t block = 0;
    // Blocks are appended until the note reaches 1 MiB. Each block adds three real links and two
    // tags, while its code span and fence contents add none.
    while (text.size() < (1u << 20)) {
        const std::string n = std::to_string(block++);
        text += "# Part " + n + " #part" + n + "\n\nSee [[Note " + n + "]] and [the plan](Plans/p" +
                n + ".md#top), `[[not " + n + "]]`.\n- item ![[img" + n + ".png]] #t" + n +
                "\n\n```\n[[code " + n + "]] #c" + n + "\n```\n\n";
        links += 3;
    }
    const NoteSyntax syntax = parse_note(text);
    EXPECT_EQ(static_cast<int>(syntax.links.size()), links);
    // One tag from the front matter plus two per block.
    EXPECT_EQ(syntax.tags.size(), 1 + 2 * block);
    // The last link is the image embed of the final block, so parsing reached the end of the text.
    EXPECT_EQ(syntax.links.back().target, "img" + std::to_string(block - 1) + ".png");
    expect_consistent(text, syntax);
}

}  // namespace
}  // namespace korvi_server
