// Answers to the page: scheme answers with their headers, the data channel's thresholds and the
// scripts evaluated for message-form calls.
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_answer.hpp"
#include "shell/data_channel.hpp"

namespace {

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// call_answer sets Bridge-Response to ok or error from its first field. JSON values are sent as
// JSON text, byte vectors as raw octet-stream, and invalid UTF-8 in a JSON string becomes the
// UTF-8 bytes of U+FFFD. Text answers carry only the CORS headers, and the preflight has an empty
// type and body.
TEST(BridgeAnswer, SchemeAnswersCarryTheirStatusTypeAndHeaders) {
    const Headers cors = {{"Access-Control-Allow-Origin", "*"},
                          {"Access-Control-Expose-Headers", "Bridge-Response"}};
    // Headers are compared as an ordered vector, so each case lists its own headers first and the
    // two CORS headers are appended after them.
    auto with = [&](Headers first) {
        first.insert(first.end(), cors.begin(), cors.end());
        return first;
    };
    struct Case {
        shell::SchemeAnswer answer;
        unsigned status;
        std::string type;
        Headers headers;
        std::string body;
    };
    const Case cases[] = {
        {shell::call_answer({true, json(13042)}), 200, "application/json",
         with({{"Bridge-Response", "ok"}}), "13042"},
        {shell::call_answer({false, json("Command x not found")}), 200, "application/json",
         with({{"Bridge-Response", "error"}}), "\"Command x not found\""},
        {shell::call_answer({true, std::vector<std::uint8_t>{0, 255}}), 200,
         "application/octet-stream", with({{"Bridge-Response", "ok"}}), std::string("\0\xff", 2)},
        {shell::call_answer({true, json("bad \xff utf-8")}), 200, "application/json",
         with({{"Bridge-Response", "ok"}}), "\"bad \xef\xbf\xbd utf-8\""},
        {shell::text_answer(405, "only POST and OPTIONS are allowed"), 405, "text/plain", cors,
         "only POST and OPTIONS are allowed"},
        {shell::text_answer(500, "missing Origin header"), 500, "text/plain", cors,
         "missing Origin header"},
        {shell::preflight_answer(), 200, "", with({{"Access-Control-Allow-Headers", "*"}}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.answer.status, c.status);
        EXPECT_EQ(c.answer.content_type, c.type);
        EXPECT_EQ(c.answer.headers, c.headers);
        EXPECT_EQ(c.answer.body, c.body);
    }
}

TEST(BridgeAnswer, LargeObjectsArraysAndBytesGoOverTheChannel) {
    auto array_of_size = [](std::size_t bytes) {
        // The brackets and two quotes add four characters, so the JSON text is exactly `bytes`
        // long; 8191 gives 8187 x's.
        json value = json::array({std::string(bytes - 4, 'x')});  // ["xx…x"]
        EXPECT_EQ(shell::json_text(value).size(), bytes);
        return value;
    };
    // Arrays and objects go over the channel from 8192 bytes of JSON text, byte vectors from 1024
    // bytes, and a plain string never does, even at 20000 bytes.
    EXPECT_FALSE(shell::goes_over_channel(array_of_size(8191)));
    EXPECT_TRUE(shell::goes_over_channel(array_of_size(8192)));
    EXPECT_TRUE(shell::goes_over_channel(json{{"k", std::string(8200, 'x')}}));
    EXPECT_FALSE(shell::goes_over_channel(json(std::string(20000, 'x'))));  // text is written
    EXPECT_FALSE(shell::goes_over_channel(std::vector<std::uint8_t>(1023)));
    EXPECT_TRUE(shell::goes_over_channel(std::vector<std::uint8_t>(1024)));
}

TEST(BridgeAnswer, ScriptsForMessageFormCalls) {
    // The callback id is printed as an unsigned number up to 4294967295, and bytes become a
    // Uint8Array's buffer instead of JSON.
    EXPECT_EQ(shell::callback_script(7, json{{"a", 1}}),
              R"(window.__BRIDGE_INTERNALS__.runCallback(7, {"a":1}))");
    EXPECT_EQ(
        shell::callback_script(4294967295u, std::vector<std::uint8_t>{1, 200}),
        "window.__BRIDGE_INTERNALS__.runCallback(4294967295, new Uint8Array([1,200]).buffer)");
    // The message is written as a JSON-quoted string, so quotes and the newline are escaped.
    EXPECT_EQ(shell::console_error_script("a \"b\"\n"), R"(console.error("a \"b\"\n"))");
    // The channel script fetches value 3 and passes a success to callback 11 and a failure to
    // callback 12.
    const std::string channel = shell::channel_script(3, 11, 12);
    EXPECT_NE(channel.find(R"(invoke("plugin:__BRIDGE_CHANNEL__|fetch", { id: 3 }))"),
              std::string::npos)
        << channel;
    EXPECT_NE(channel.find("runCallback(11, value)"), std::string::npos);
    EXPECT_NE(channel.find("runCallback(12, failure)"), std::string::npos);
}

TEST(DataChannel, HoldsEachValueOnceForItsOwner) {
    // Values are held per owner pointer: only that owner can take one, each value can be taken
    // once, and drop discards everything an owner still holds.
    shell::DataChannel channel;
    int first = 0, second = 0;
    auto a = channel.hold(&first, json(1));
    auto b = channel.hold(&second, json(2));
    // Each hold gets its own id, even for different owners.
    EXPECT_NE(a, b);
    EXPECT_FALSE(channel.take(&second, a));  // another web view's value
    EXPECT_EQ(channel.take(&first, a), shell::InvokeBody(json(1)));
    EXPECT_FALSE(channel.take(&first, a));  // fetched once
    channel.drop(&second);
    EXPECT_FALSE(channel.take(&second, b));
    EXPECT_EQ(channel.size(), 0u);
}

}  // namespace
