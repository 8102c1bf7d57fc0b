// Reading page calls from both transports: the scheme form's checks with their texts and order,
// the body by content type, and the message form's fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/bridge_call.hpp"

namespace {

using shell::HeaderList;

// A fixed key whose only use is to check that the parsed call carries it unchanged.
const std::string kKey = "rB]0w)9Kc=3Zx*A.Fq!m";

struct Request {
    HeaderList headers;
    std::string body;
};

// A request that passes every check; each case breaks one part of a copy.
Request good_request() {
    return {{{"Bridge-Invoke-Key", kKey},
             {"Origin", "http://localhost:13042"},
             {"Bridge-Callback", "4294967295"},
             {"Bridge-Error", "0"},
             {"Content-Type", "application/json"}},
            R"({"a":[1,2]})"};
}

// Removes every header with that name, then adds the value unless it is null, so null means the
// header is absent.
void set_header(Request& request, const std::string& name, const std::string* value) {
    std::erase_if(request.headers, [&](const auto& header) { return header.first == name; });
    if (value != nullptr) request.headers.emplace_back(name, *value);
}

// The request body is passed as a byte span over the string, with a fixed command name.
shell::Result<shell::BridgeCall> parse(const Request& request) {
    return shell::parse_scheme_call(
        "plugin:app|version", request.headers,
        std::span(reinterpret_cast<const std::uint8_t*>(request.body.data()), request.body.size()));
}

TEST(SchemeCall, ChecksInOrderWithTheirTexts) {
    // Fields in checking order; breaking one field and every field after it must report the first.
    const std::vector<std::string> fields = {"Bridge-Invoke-Key", "Origin",       "Bridge-Callback",
                                             "Bridge-Error",      "Content-Type", "body"};
    struct Case {
        std::size_t field;
        std::optional<std::string> value;  // absent: header removed
        std::string text;
    };
    // Control bytes and non-ASCII bytes fail as "must be a string" before any other check, while a
    // leading space passes that check and fails as non-numeric. Callback and error values must be
    // plain decimal numbers that fit in 32 unsigned bits, and an Origin must parse as a URL. In
    // the content-type message the type is lower-cased and its parameters are dropped.
    const Case cases[] = {
        {0, std::nullopt, "missing Bridge-Invoke-Key header"},
        {0, "key\x01", "Bridge invoke key header value must be a string"},
        {0, "k\xc3\xa9y", "Bridge invoke key header value must be a string"},
        {1, std::nullopt, "missing Origin header"},
        {1, "http://localh\xc3\xb6st", "Origin header value must be a string"},
        {1, "null", "Origin header is not a valid URL"},
        {1, "http://[::1", "Origin header is not a valid URL"},
        {2, std::nullopt, "missing Bridge-Callback header"},
        {2, "1\x7f", "Bridge callback header value must be a string"},
        {2, "-1", "Bridge callback header value must be a numeric string"},
        {2, "4294967296", "Bridge callback header value must be a numeric string"},
        {2, "", "Bridge callback header value must be a numeric string"},
        {2, "0x10", "Bridge callback header value must be a numeric string"},
        {3, std::nullopt, "missing Bridge-Error header"},
        {3, "\xff", "Bridge error header value must be a string"},
        {3, " 7", "Bridge error header value must be a numeric string"},
        {4, "json", "unknown content type"},
        {4, "/json", "unknown content type"},
        {4, "text/plain; charset=utf-8", "content type text/plain is not implemented"},
        {4, "Text/HTML", "content type text/html is not implemented"},
    };
    // A null pointer given to set_header removes the header.
    const std::string* removed = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Request request = good_request();
        set_header(request, fields[c.field], c.value ? &*c.value : removed);
        // Later headers are removed, the content type is set to an unknown one and the body to
        // broken JSON; the content type is not removed because a missing one is no error.
        for (std::size_t later = c.field + 1; later < fields.size(); ++later) {
            const std::string bogus = "bogus";
            if (fields[later] == "body") {
                request.body = "{";
            } else {
                set_header(request, fields[later],
                           fields[later] == "Content-Type" ? &bogus : removed);
            }
        }
        auto call = parse(request);
        ASSERT_FALSE(call);
        EXPECT_EQ(call.error(), c.text);
    }

    Request broken_json = good_request();
    broken_json.body = "{\"a\":";
    auto call = parse(broken_json);
    ASSERT_FALSE(call);
    // With every header valid, a broken JSON body reports the JSON parser's own message.
    EXPECT_NE(call.error().find("parse error"), std::string::npos) << call.error();
}

TEST(SchemeCall, ReadsTheCallAndItsBodyByContentType) {
    Request request = good_request();
    // The good request yields every header's value, with a callback at the 32-bit maximum, and its
    // JSON body parsed.
    auto call = parse(request);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, "plugin:app|version");
    EXPECT_EQ(call->invoke_key, kKey);
    EXPECT_EQ(call->origin, "http://localhost:13042");
    EXPECT_EQ(call->callback, 4294967295u);
    EXPECT_EQ(call->error, 0u);
    EXPECT_EQ(std::get<nlohmann::json>(call->body), nlohmann::json::parse(R"({"a":[1,2]})"));

    struct Case {
        std::optional<std::string> content_type;
        std::string body;
        shell::InvokeBody expected;
    };
    // An empty JSON body reads as an empty object, and the type matches in any case with
    // parameters ignored. A missing or non-ASCII content type gives the raw bytes, zero bytes
    // included.
    const Case cases[] = {
        {"application/json", "", nlohmann::json::object()},  // empty JSON body: empty object
        {"Application/JSON; charset=utf-8", "[true]", nlohmann::json::array({true})},
        {"application/octet-stream", std::string("\x01\x00\xff", 3),
         std::vector<std::uint8_t>{1, 0, 255}},
        {std::nullopt, "ab", std::vector<std::uint8_t>{'a', 'b'}},               // missing: bytes
        {"application/js\xc3\xb6n", "ab", std::vector<std::uint8_t>{'a', 'b'}},  // not text: bytes
    };
    for (const auto& c : cases) {
        Request variant = good_request();
        set_header(variant, "Content-Type", c.content_type ? &*c.content_type : nullptr);
        variant.body = c.body;
        auto parsed = parse(variant);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->body, c.expected) << c.content_type.value_or("(none)");
    }

    // Header names are matched without regard to case.
    HeaderList lower;
    // Lower-case copies of every header name must still pass all checks; the empty body is read as
    // JSON and becomes an empty object.
    for (auto [name, value] : good_request().headers) {
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        lower.emplace_back(name, value);
    }
    EXPECT_TRUE(shell::parse_scheme_call("x", lower, {}));
}

TEST(MessageCall, ReadsFieldsAndRefusesBrokenMessages) {
    // The message form takes cmd, callback, error, payload as the body, options.headers as the
    // header list and the key field, and uses its second argument as the origin.
    auto call = shell::parse_message_call(
        R"({"cmd":"get_server_port","callback":1,"error":4294967295,"payload":{"n":[1]},
            "options":{"headers":{"X-A":"b"},"customProtocolIpcBlocked":true},
            "__BRIDGE_INVOKE_KEY__":"k"})",
        "http://localhost:13042/");
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, "get_server_port");
    EXPECT_EQ(call->callback, 1u);
    EXPECT_EQ(call->error, 4294967295u);
    EXPECT_EQ(std::get<nlohmann::json>(call->body), nlohmann::json::parse(R"({"n":[1]})"));
    EXPECT_EQ(call->headers, (HeaderList{{"X-A", "b"}}));
    EXPECT_EQ(call->invoke_key, "k");
    EXPECT_EQ(call->origin, "http://localhost:13042/");

    // Without a payload the body is an empty object, and an empty key and origin are accepted.
    auto bare = shell::parse_message_call(
        R"({"cmd":"x","callback":0,"error":0,"__BRIDGE_INVOKE_KEY__":""})", "");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(std::get<nlohmann::json>(bare->body), nlohmann::json::object());

    // Refused: empty or unterminated text, a non-object, a missing or non-string cmd, a negative,
    // too large or fractional callback, a missing error or key, options that are not an object,
    // and a header value that is not a string.
    for (const char* broken : {
             "",
             "{",
             "[]",
             R"({"callback":0,"error":0,"__BRIDGE_INVOKE_KEY__":"k"})",
             R"({"cmd":1,"callback":0,"error":0,"__BRIDGE_INVOKE_KEY__":"k"})",
             R"({"cmd":"x","callback":-1,"error":0,"__BRIDGE_INVOKE_KEY__":"k"})",
             R"({"cmd":"x","callback":4294967296,"error":0,"__BRIDGE_INVOKE_KEY__":"k"})",
             R"({"cmd":"x","callback":1.5,"error":0,"__BRIDGE_INVOKE_KEY__":"k"})",
             R"({"cmd":"x","callback":0,"__BRIDGE_INVOKE_KEY__":"k"})",
             R"({"cmd":"x","callback":0,"error":0})",
             R"({"cmd":"x","callback":0,"error":0,"__BRIDGE_INVOKE_KEY__":"k","options":1})",
             R"({"cmd":"x","callback":0,"error":0,"__BRIDGE_INVOKE_KEY__":"k",
                 "options":{"headers":{"a":1}}})",
         }) {
        auto parsed = shell::parse_message_call(broken, "");
        ASSERT_FALSE(parsed) << broken;
        EXPECT_FALSE(parsed.error().empty());
    }
}

}  // namespace
