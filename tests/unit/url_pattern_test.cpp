// Remote URL patterns: reading constructor strings with their completion rules, and matching
// addresses read with GLib's URI parser.
#include <gtest/gtest.h>

#include "shell/address.hpp"
#include "shell/call_origin.hpp"
#include "shell/url_pattern.hpp"

namespace {

using shell::UrlPattern;

TEST(UrlPattern, CompletesMissingComponents) {
    auto pattern = UrlPattern::parse("http://localhost:*");
    ASSERT_TRUE(pattern) << pattern.error();
    const shell::UrlParts& c = pattern->components();
    EXPECT_EQ(c.protocol, "http");
    EXPECT_EQ(c.username, "*");
    EXPECT_EQ(c.password, "*");
    EXPECT_EQ(c.hostname, "localhost");
    EXPECT_EQ(c.port, "*");
    EXPECT_EQ(c.pathname, "*");
    EXPECT_EQ(c.search, "*");
    EXPECT_EQ(c.hash, "*");

    auto written = UrlPattern::parse("HTTP://LocalHost:0080/?#");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->components().protocol, "http");
    EXPECT_EQ(written->components().hostname, "localhost");
    EXPECT_EQ(written->components().port, "");  // the default port
    EXPECT_EQ(written->components().pathname, "*");
    EXPECT_EQ(written->components().search, "*");
    EXPECT_EQ(written->components().hash, "*");
}

TEST(UrlPattern, MatchesAddresses) {
    struct Case {
        const char* pattern;
        const char* address;
        bool matches;
    };
    const Case cases[] = {
        {"http://localhost:*", "http://localhost:13042/x?y#z", true},
        {"http://localhost:*", "http://localhost:13042", true},
        {"http://localhost:*", "http://localhost", true},
        {"http://localhost:*", "HTTP://LOCALHOST:1/A", true},
        {"http://localhost:*", "http://user:secret@localhost:8/", true},
        {"http://localhost:*", "http://127.0.0.1:13042", false},
        {"http://localhost:*", "https://localhost", false},
        {"http://localhost:*", "ws://localhost:13042", false},
        {"http://localhost:*", "http://localhost.example.com:13042", false},
        {"http://localhost:*", "http://[::1]:13042", false},
        // No port written: the default port only.
        {"http://localhost", "http://localhost/", true},
        {"http://localhost", "http://localhost:80/a", true},
        {"http://localhost", "http://localhost:8080/", false},
        // "*" inside a component; a written path, search or hash must match.
        {"https://*.example.com/app/*", "https://a.b.example.com/app/x/y", true},
        {"https://*.example.com/app/*", "https://example.com/app/x", false},
        {"https://*.example.com/app/*", "https://a.example.com/other", false},
        {"http://localhost:3000/index.html", "http://localhost:3000/index.html?x#y", true},
        {"http://localhost:3000/index.html", "http://localhost:3000/index.htmlx", false},
        {"http://localhost:3000/", "http://localhost:3000/deep/path", true},
        {"http://localhost/?a=1#top", "http://localhost/any?a=1#top", true},
        {"http://localhost/?a=1#top", "http://localhost/?a=2#top", false},
        {"http://localhost/?a=1#top", "http://localhost/?a=1#end", false},
        {"http://localhost/a?b", "http://localhost/a?b", true},
        {"*://localhost:*", "frontend://localhost", true},
        {"http://[::1]:*", "http://[::1]:8080/", true},
        {"http://local[h]ost", "http://localhost", false},  // only "*" is special
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.address);
        auto pattern = UrlPattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << pattern.error();
        auto address = shell::parse_address(c.address);
        ASSERT_TRUE(address);
        EXPECT_EQ(pattern->matches(*address), c.matches);
    }
}

TEST(UrlPattern, RefusesWhatItDoesNotSupport) {
    for (const char* text :
         {"localhost:*", "*", "/app/*", "http://", "http://user@localhost", "http://localhost:http",
          "http://localhost/:id", "http://localhost/(a|b)", "http://localhost/{a}?", "http://a/*?",
          "http://a/x+", "http://a/\\*", "http://[::1"}) {
        EXPECT_FALSE(UrlPattern::parse(text)) << text;
    }
}

TEST(CallOrigin, ClassifiesPagesTheShellServesAsLocal) {
    const std::vector<std::string> schemes = {"frontend", "ipc"};
    struct Case {
        const char* address;
        const char* base;
        bool local;
    };
    const Case cases[] = {
        {"frontend://localhost", "frontend://localhost", true},
        {"frontend://localhost/index.html", "frontend://localhost", true},
        {"FRONTEND://localhost", "", true},
        {"ipc://localhost/x", "", true},
        {"http://localhost:13042", "frontend://localhost", false},
        {"http://localhost:13042/x?y#z", "frontend://localhost", false},
        {"null", "frontend://localhost", false},
        {"", "frontend://localhost", false},
        {"http://localhost:3000/app/x", "http://localhost:3000/app/", true},
        {"http://localhost:3000/app", "http://localhost:3000/app/", true},
        {"http://localhost:3000/application", "http://localhost:3000/app/", false},
        {"http://localhost:3001/app/", "http://localhost:3000/app/", false},
        {"https://localhost:3000/app/", "http://localhost:3000/app/", false},
    };
    for (const auto& c : cases) {
        auto origin = shell::classify_origin(c.address, schemes, c.base);
        EXPECT_EQ(origin.kind == shell::CallOrigin::Kind::Local, c.local) << c.address;
        EXPECT_EQ(origin.address, c.address);
    }
}

// The bridge keeps its classifications; they must stay those of classify_origin, also for an
// address met again after the memo has started afresh.
TEST(CallOrigin, MemoAnswersAsTheClassificationDoes) {
    const std::vector<std::string> schemes = {"frontend", "ipc"};
    shell::OriginMemo memo(schemes, "frontend://localhost");
    std::vector<std::string> addresses = {"frontend://localhost/a", "http://localhost:13042",
                                          "ipc://localhost/x", "not an address", ""};
    for (std::size_t i = 0; i < shell::OriginMemo::kKept + 10; ++i) {
        addresses.push_back("http://localhost:" + std::to_string(20000 + i) + "/");
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& address : addresses) {
            const auto expected = shell::classify_origin(address, schemes, "frontend://localhost");
            const auto& got = memo.classify(address);
            EXPECT_EQ(got.kind, expected.kind) << address;
            EXPECT_EQ(got.address, address);
            EXPECT_EQ(got.parts.has_value(), expected.parts.has_value()) << address;
            if (got.parts && expected.parts) {
                EXPECT_EQ(got.parts->port, expected.parts->port);
            }
            EXPECT_LE(memo.size(), shell::OriginMemo::kKept);
        }
    }
}

}  // namespace
