/*
 * Builds what goes back to the page after a call. Scheme-form calls get a SchemeAnswer (status,
 * content type, headers, body), and every such answer carries open CORS headers so the page can
 * read it. Message-form calls get a script text to evaluate in the page. goes_over_channel decides
 * whether a success value is too large to write into that script; if it is, channel_script has the
 * page fetch the value back with the channel-fetch command. All JSON goes through json_text, so
 * bad UTF-8 is replaced instead of throwing.
 */
#include "shell/bridge_answer.hpp"

#include <fmt/format.h>

#include "shell/bridge_call.hpp"
#include "shell/permission_gate.hpp"

namespace shell {

namespace {

using nlohmann::json;

// Size limits for goes_over_channel. A value at or above its limit goes over the channel.
constexpr std::size_t kChannelJsonBytes = 8192;
constexpr std::size_t kChannelRawBytes = 1024;

// Allow-Origin "*" lets any page origin read the answer. The Expose line lets page script read the
// Bridge-Response header across origins.
void add_cors(SchemeAnswer& answer) {
    answer.headers.emplace_back("Access-Control-Allow-Origin", "*");
    answer.headers.emplace_back("Access-Control-Expose-Headers", std::string(kResponseHeader));
}

}  // namespace

std::string json_text(const json& value) {
    // Compact output with no indentation and no ASCII escaping. The replace handler writes U+FFFD
    // for invalid UTF-8 where the default handler would throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

SchemeAnswer call_answer(const InvokeResponse& response) {
    SchemeAnswer answer;
    // A rejected call still has status 200; only this header tells the page it failed.
    answer.headers.emplace_back(std::string(kResponseHeader), response.ok ? "ok" : "error");
    add_cors(answer);
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&response.body)) {
        answer.content_type = "application/octet-stream";
        answer.body.assign(bytes->begin(), bytes->end());
    } else {
        answer.content_type = "application/json";
        answer.body = json_text(std::get<json>(response.body));
    }
    return answer;
}

SchemeAnswer text_answer(unsigned status, std::string text) {
    SchemeAnswer answer;
    answer.status = status;
    answer.content_type = "text/plain";
    answer.body = std::move(text);
    add_cors(answer);
    return answer;
}

SchemeAnswer preflight_answer() {
    SchemeAnswer answer;
    answer.headers.emplace_back("Access-Control-Allow-Headers", "*");
    add_cors(answer);
    return answer;
}

bool goes_over_channel(const InvokeBody& value) {
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) {
        // For example, 1023 bytes are written into the script and 1024 bytes go over the channel.
        return bytes->size() >= kChannelRawBytes;
    }
    const json& data = std::get<json>(value);
    // Strings and numbers never go over the channel, whatever their size. An object or array is
    // serialized in full just to measure it: an array whose text is 8191 bytes stays inline.
    return (data.is_object() || data.is_array()) && json_text(data).size() >= kChannelJsonBytes;
}

std::string callback_script(std::uint32_t identifier, const InvokeBody& value) {
    std::string argument;
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) {
        // Each byte becomes a decimal element, so the bytes {1, 2} become "new
        // Uint8Array([1,2]).buffer".
        argument = fmt::format("new Uint8Array([{}]).buffer", fmt::join(*bytes, ","));
    } else {
        argument = json_text(std::get<json>(value));
    }
    return fmt::format("window.__BRIDGE_INTERNALS__.runCallback({}, {})", identifier, argument);
}

std::string channel_script(std::uint64_t channel, std::uint32_t callback, std::uint32_t error) {
    // Doubled braces are literal braces in fmt. The command name goes through json_text so it
    // becomes a quoted script string. A fetch that fails passes its failure to the error callback,
    // not the success one.
    return fmt::format(
        "(function () {{ const bridge = window.__BRIDGE_INTERNALS__; "
        "bridge.invoke({}, {{ id: {} }}).then("
        "function (value) {{ bridge.runCallback({}, value); }}, "
        "function (failure) {{ bridge.runCallback({}, failure); }}); }})()",
        json_text(std::string(kChannelFetchCommand)), channel, callback, error);
}

std::string console_error_script(std::string_view text) {
    // json_text quotes and escapes the text, so it reaches console.error as one string literal.
    return "console.error(" + json_text(std::string(text)) + ")";
}

}  // namespace shell
