// The link-and-tag cases shared with the front end's parser (tests/cases/note_syntax.json): both
// parsers must read every case the same way.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "markdown/link_resolver.hpp"
#include "markdown/link_rewriter.hpp"
#include "markdown/note_syntax.hpp"
#include "test_support.hpp"

namespace korvi_server {
namespace {

using nlohmann::json;

// Runs the shared link-and-tag cases from a JSON file against the parser, the resolver and the
// rewriter. cases loads and parses the file once and keeps it for every test. Parse turns each
// link into a JSON object to compare with the expected list. Resolve checks one lookup per case.
// Rewrite turns each case's move map into PathMoves and compares the rewritten text and the link
// count.
const json& cases() {
    static const json all =
        json::parse(korvi::testing::slurp(std::string(KORVI_TEST_CASES) + "/note_syntax.json"));
    return all;
}

// The source field is sliced from the link's byte range, so the ranges are compared as well.
json as_json(const Link& link, std::string_view text) {
    return {{"kind", link.kind == LinkKind::Wiki ? "wiki" : "markdown"},
            {"target", link.target},
            {"fragment", link.fragment},
            {"label", link.label},
            {"embed", link.embed},
            {"line", link.line},
            {"source", std::string(text.substr(link.begin, link.end - link.begin))}};
}

TEST(SharedCases, Parse) {
    // An empty section would let the loop pass with nothing checked.
    ASSERT_FALSE(cases()["parse"].empty());
    for (const json& c : cases()["parse"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const std::string text = c["text"];
        const NoteSyntax syntax = parse_note(text);
        json links = json::array();
        for (const Link& link : syntax.links) links.push_back(as_json(link, text));
        EXPECT_EQ(links, c["links"]) << links.dump(2);
        EXPECT_EQ(json(syntax.tags), c["tags"]);
    }
}

TEST(SharedCases, Resolve) {
    ASSERT_FALSE(cases()["resolve"].empty());
    for (const json& c : cases()["resolve"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const LinkResolver resolver(c["notes"].get<std::vector<std::string>>());
        // Any kind other than "wiki" is read as markdown.
        const LinkKind kind = c["kind"] == "wiki" ? LinkKind::Wiki : LinkKind::Markdown;
        const auto found =
            resolver.resolve(kind, c["target"].get<std::string>(), c["from"].get<std::string>());
        // A case expects null when the target resolves to nothing.
        EXPECT_EQ(found ? json(*found) : json(nullptr), c["expect"]);
    }
}

// Keys naming a folder (no file has that path) move the whole folder.
PathMoves moves_of(const json& moves, const std::vector<std::string>& files) {
    PathMoves out;
    for (const auto& [from, to] : moves.items()) {
        // A linear search over the case's notes decides whether the key is a file.
        if (std::find(files.begin(), files.end(), from) != files.end()) {
            out.add_file(from, to.get<std::string>());
        } else {
            out.add_folder(from, to.get<std::string>());
        }
    }
    return out;
}

TEST(SharedCases, Rewrite) {
    ASSERT_FALSE(cases()["rewrite"].empty());
    for (const json& c : cases()["rewrite"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const auto files = c["notes"].get<std::vector<std::string>>();
        const LinkResolver before(files);
        const PathMoves moves = moves_of(c["moves"], files);
        const LinkRewrite rewrite =
            rewrite_links(c["text"].get<std::string>(), c["path"].get<std::string>(), before,
                          before.moved(moves), moves);
        EXPECT_EQ(rewrite.text, c["expect"].get<std::string>());
        EXPECT_EQ(rewrite.links, c["links"].get<int>());
        // No shared case may strand a link.
        EXPECT_EQ(rewrite.stranded, 0);
    }
}

}  // namespace
}  // namespace korvi_server
