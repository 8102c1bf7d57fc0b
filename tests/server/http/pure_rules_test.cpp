// The rules of the HTTP side that need no server: the kernel's socket table, routes, query
// strings and file validators.
#include <gtest/gtest.h>

#include <string>

#include "http/file_sender.hpp"
#include "http/peer_table.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace {

using korvi_server::Endpoint;
using korvi_server::ipv4_endpoint;
using korvi_server::ipv6_endpoint;

// Lines as this (little-endian) machine's kernel prints them.
constexpr const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:3A9A 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "100 1\n"
    "   1: 0100007F:3A9A 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "101 1\n"
    "   2: 0100007F:D431 0100007F:3A9A 01 00000000:00000000 00:00000000 00000000  1001        0 "
    "102 1\n"
    "   3: 0100007F:D432 0100007F:3A9A 06 00000000:00000000 03:00000F8D 00000000     0        0 0 "
    "3\n"
    "   4: 0100007F:D433 0100007F:3A9A 05 00000000:00000000 00:00000000 00000000  1002        0 "
    "104 1\n"
    "   5: 0200007F:D434 0100007F:3A9A 01 00000000:00000000 00:00000000 00000000  1003        0 "
    "105 1\n";
constexpr const char* kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue "
    "rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:D435 00000000000000000000000001000000:3A9A 01 "
    "00000000:00000000 00:00000000 00000000  1004        0 106 1\n"
    "   1: 0000000000000000FFFF00000100007F:D436 0000000000000000FFFF00000100007F:3A9A 01 "
    "00000000:00000000 00:00000000 00000000  1005        0 107 1\n"
    "   2: garbage\n";

std::array<std::uint8_t, 16> ipv6_loopback() {
    std::array<std::uint8_t, 16> a{};
    a[15] = 1;
    return a;
}

// Each case names a socket table, the client's end and the server's end, and find_socket_owner
// must give the uid of the row whose local address is the client's end and whose remote address is
// the server's end. Swapping the two ends, as the second case does, picks the server's own row, so
// the order of the arguments decides which row answers.
TEST(PeerTable, FindsTheOwnerOfTheClientsEndOfTheConnection) {
    const Endpoint server4 = ipv4_endpoint({127, 0, 0, 1}, 0x3A9A);
    const Endpoint server6 = ipv6_endpoint(ipv6_loopback(), 0x3A9A);
    struct Case {
        const char* name;
        const char* table;
        Endpoint peer;
        Endpoint server;
        std::optional<uid_t> owner;
    };
    const Case cases[] = {
        {"established client", kTcp, ipv4_endpoint({127, 0, 0, 1}, 0xD431), server4, 1001},
        {"the server's own end is not the client's", kTcp, server4,
         ipv4_endpoint({127, 0, 0, 1}, 0xD431), 1000},
        {"time-wait shows no owner", kTcp, ipv4_endpoint({127, 0, 0, 1}, 0xD432), server4,
         std::nullopt},
        {"half-closed client still owned", kTcp, ipv4_endpoint({127, 0, 0, 1}, 0xD433), server4,
         1002},
        {"another loopback address", kTcp, ipv4_endpoint({127, 0, 0, 2}, 0xD434), server4, 1003},
        {"address must match, not only the port", kTcp, ipv4_endpoint({127, 0, 0, 3}, 0xD434),
         server4, std::nullopt},
        {"unknown port", kTcp, ipv4_endpoint({127, 0, 0, 1}, 0xD439), server4, std::nullopt},
        {"IPv6 client", kTcp6, ipv6_endpoint(ipv6_loopback(), 0xD435), server6, 1004},
        {"IPv4-mapped row matches the IPv4 pair", kTcp6, ipv4_endpoint({127, 0, 0, 1}, 0xD436),
         server4, 1005},
        {"IPv4 pair not in the IPv6 form", kTcp6, ipv4_endpoint({127, 0, 0, 1}, 0xD435), server4,
         std::nullopt},
        {"empty table", "", ipv4_endpoint({127, 0, 0, 1}, 0xD431), server4, std::nullopt},
    };
    // SCOPED_TRACE attaches the case name to any failed expectation, because every case shares the
    // same EXPECT_EQ line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(korvi_server::find_socket_owner(c.table, c.peer, c.server), c.owner);
    }
}

// parse_socket_row must refuse every one of these lines rather than return a partly filled row.
// They are an empty line, the header, non-hex fields after the state, an address with no port, a
// non-hex digit, an address six digits long instead of eight, a five-digit port that exceeds 16
// bits (0x13A9A is 80538) and a negative uid.
TEST(PeerTable, MalformedLinesAreSkipped) {
    for (const char* line : {
             "",
             "  sl  local_address rem_address   st",
             "   0: 0100007F:3A9A 0100007F:D431 01 x x x",
             "   0: 0100007F 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000",
             "   0: 0100007G:3A9A 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000",
             "   0: 00007F:3A9A 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000",
             "   0: 0100007F:13A9A 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000",
             "   0: 0100007F:3A9A 0100007F:D431 01 00000000:00000000 00:00000000 00000000  -1",
         }) {
        EXPECT_FALSE(korvi_server::parse_socket_row(line).has_value()) << line;
    }
}

TEST(Router, TheMostSpecificPatternDecides) {
    korvi_server::Router router;
    auto noop = [](korvi_server::Exchange&) {};
    router.add({"GET"}, "/*path", noop);
    router.reserve("/api/*rest");
    // The options given here travel with the route, and the final expectation reads body_limit
    // back through a lookup.
    router.add({"GET", "PUT"}, "/api/notes/*path", noop, {.body_limit = 8});
    router.add({"GET"}, "/api/notes", noop);
    router.add({"POST"}, "/api/trash/:id/restore", noop);
    router.add({"DELETE"}, "/api/trash/:id", noop);
    using Kind = korvi_server::RouteLookup::Kind;
    struct Case {
        const char* method;
        const char* path;
        Kind kind;
        const char* pattern;  // when found
        const char* param;    // "name=value", or the Allow header for BadMethod
    };
    // HEAD is accepted wherever GET is registered and is appended last to the Allow list. A
    // wildcard keeps percent escapes undecoded, so a%2Fb.md stays one value. ":id" needs a
    // non-empty segment, extra segments after it find nothing, and a path without a leading slash
    // finds nothing.
    const Case cases[] = {
        {"GET", "/", Kind::Found, "/*path", "path="},
        {"GET", "/assets/index.js", Kind::Found, "/*path", "path=assets/index.js"},
        {"HEAD", "/assets/index.js", Kind::Found, "/*path", "path=assets/index.js"},
        {"POST", "/assets/index.js", Kind::BadMethod, nullptr, "GET, HEAD"},
        {"GET", "/api/notes", Kind::Found, "/api/notes", nullptr},
        {"GET", "/api/notes/Projects/My%20plan.md", Kind::Found, "/api/notes/*path",
         "path=Projects/My%20plan.md"},
        {"GET", "/api/notes/a%2Fb.md", Kind::Found, "/api/notes/*path", "path=a%2Fb.md"},
        {"PUT", "/api/notes/a.md", Kind::Found, "/api/notes/*path", "path=a.md"},
        {"DELETE", "/api/notes/a.md", Kind::BadMethod, nullptr, "GET, PUT, HEAD"},
        {"POST", "/api/trash/20261213-1/restore", Kind::Found, "/api/trash/:id/restore",
         "id=20261213-1"},
        {"DELETE", "/api/trash/x", Kind::Found, "/api/trash/:id", "id=x"},
        {"DELETE", "/api/trash/", Kind::NoRoute, nullptr, nullptr},
        {"GET", "/api/trash/x/other", Kind::NoRoute, nullptr, nullptr},
        {"GET", "/api/unknown", Kind::NoRoute, nullptr, nullptr},
        {"GET", "/api", Kind::Found, "/*path", "path=api"},
        {"GET", "relative", Kind::NoRoute, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        auto found = router.find(c.method, c.path);
        ASSERT_EQ(found.kind, c.kind);
        // For a wrong method the lookup carries the Allow value, listing the methods registered on
        // the matching pattern.
        if (c.kind == Kind::BadMethod) {
            EXPECT_EQ(found.allow, c.param);
        }
        if (c.kind != Kind::Found) continue;
        EXPECT_EQ(found.route->pattern, c.pattern);
        // The expected parameter is split at the first '=': "path=assets/index.js" gives the name
        // "path" and the value "assets/index.js". "path=" expects an empty capture for "/".
        if (c.param != nullptr) {
            std::string expected(c.param);
            auto eq = expected.find('=');
            EXPECT_EQ(found.params.get(expected.substr(0, eq)), expected.substr(eq + 1));
        }
    }
    EXPECT_EQ(router.find("PUT", "/api/notes/a.md").route->options.body_limit, 8u);
}

// '+' decodes to a space and percent escapes decode to raw bytes, so %C3%A9 becomes two bytes.
// Repeated keys keep their order through all(). A bare key and "key=" both read as an empty
// string, while an absent key reads as false.
TEST(Router, QueryStrings) {
    auto q = korvi_server::parse_query("q=plan+b&tag=a&tag=b%2Fc&flag&empty=&x=%C3%A9");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->get("q"), "plan b");
    EXPECT_EQ(q->all("tag"), (std::vector<std::string_view>{"a", "b/c"}));
    EXPECT_EQ(q->get("flag"), "");
    EXPECT_EQ(q->get("empty"), "");
    EXPECT_EQ(q->get("x"), "\xC3\xA9");
    EXPECT_FALSE(q->get("missing"));
    // One bad escape, a lone '%', or an encoded NUL in either a value or a key makes the whole
    // string unparseable, not just that pair.
    for (const char* bad : {"q=%zz", "q=%", "q=a%00b", "%00=1"}) {
        EXPECT_FALSE(korvi_server::parse_query(bad)) << bad;
    }
    // An empty query string is valid and holds no items, so the result is dereferenced directly.
    EXPECT_TRUE(korvi_server::parse_query("")->items().empty());
}

// The extra fields are merged into the error body after code and message. The extra "code" does
// not overwrite the failure's code, as the exact comparison shows.
TEST(Responses, ErrorBodiesAndStatuses) {
    auto answer = korvi_server::Response::error(
        korvi_server::failure(korvi_server::Fault::Stale, "stale", "Plan.md changed."),
        {{"current", nullptr}, {"code", "ignored"}});
    EXPECT_EQ(answer.status, 412);
    EXPECT_EQ(
        nlohmann::json::parse(answer.body),
        nlohmann::json({{"code", "stale"}, {"message", "Plan.md changed."}, {"current", nullptr}}));
    using korvi_server::Fault;
    // Every Fault is mapped to its status here. Failed is the only one that gives 500.
    const std::pair<Fault, int> statuses[] = {{Fault::BadRequest, 400},  {Fault::Forbidden, 403},
                                              {Fault::NotFound, 404},    {Fault::Conflict, 409},
                                              {Fault::Stale, 412},       {Fault::TooLarge, 413},
                                              {Fault::Unsupported, 415}, {Fault::Unavailable, 503},
                                              {Fault::DiskFull, 507},    {Fault::Failed, 500}};
    for (auto [fault, status] : statuses) EXPECT_EQ(korvi_server::status_for(fault), status);
    // Serialising an error built from a bare status and code gives the reason phrase in the status
    // line and a Connection: close header. The body is compact JSON with code before message,
    // after the blank line.
    const std::string text = korvi_server::serialize_final_response(
        korvi_server::Response::error(421, "bad-host", "no"));
    EXPECT_TRUE(text.starts_with("HTTP/1.1 421 Misdirected Request\r\n")) << text;
    EXPECT_NE(text.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\n\r\n{\"code\":\"bad-host\",\"message\":\"no\"}"));
}

TEST(FileTags, ChangeWithTheFileAndMatchIfNoneMatch) {
    // The tag is 16 characters long, and changing any one of its three arguments by one changes
    // it.
    const std::string tag = korvi_server::file_etag(10, 1'000'000, 5);
    EXPECT_EQ(tag.size(), 16u);
    EXPECT_NE(tag, korvi_server::file_etag(11, 1'000'000, 5));
    EXPECT_NE(tag, korvi_server::file_etag(10, 1'000'001, 5));
    EXPECT_NE(tag, korvi_server::file_etag(10, 1'000'000, 6));
    // etag_matches compares a request header against the current tag in quotes. An exact quoted
    // tag, a weak W/ form, a list that contains it, or "*" with spaces around it all match.
    // Another tag, the bare unquoted tag, an empty header, or a quoted tag followed by other
    // characters do not.
    const std::string quoted = "\"" + tag + "\"";
    struct Case {
        std::string header;
        bool matches;
    };
    const Case cases[] = {
        {quoted, true}, {"W/" + quoted, true}, {"\"x\", " + quoted, true},
        {" * ", true},  {"\"x\"", false},      {tag, false},
        {"", false},    {quoted + "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvi_server::etag_matches(c.header, quoted), c.matches) << c.header;
}

}  // namespace
