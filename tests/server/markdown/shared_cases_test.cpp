// The link-and-tag cases shared with the front end's parser (tests/cases/note_syntax.json): both
// parsers must read every case the same way.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "markdown/note_syntax.hpp"
#include "test_support.hpp"

namespace korvi_server {
namespace {

using nlohmann::json;

const json& cases() {
    static const json all =
        json::parse(korvi::testing::slurp(std::string(KORVI_TEST_CASES) + "/note_syntax.json"));
    return all;
}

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

}  // namespace
}  // namespace korvi_server
