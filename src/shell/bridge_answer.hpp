// How answers travel back to the page: as the HTTP answer of a scheme-form call, or as a script
// evaluated in the page for a message-form call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/invocation.hpp"

namespace shell {

struct SchemeAnswer {
    unsigned status = 200;
    std::string content_type;  // empty for an answer without a body type
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
    std::string body;
};

// A served call: status 200 with Bridge-Response "ok" or "error".
SchemeAnswer call_answer(const InvokeResponse& response);
// A call that could not be served (500, 405): its text as text/plain.
SchemeAnswer text_answer(unsigned status, std::string text);
// The answer to a CORS preflight.
SchemeAnswer preflight_answer();
inline constexpr std::string_view kMethodNotAllowed = "only POST and OPTIONS are allowed";
inline constexpr std::string_view kNoWebView = "failed to acquire webview reference";

// JSON text as the bridge writes it: invalid UTF-8 in strings is replaced, never fatal.
std::string json_text(const nlohmann::json& value);

// Whether a message-form success value is held on the data channel instead of being written into
// the answer script: JSON objects and arrays of 8192 bytes or more, raw bytes of 1024 or more.
bool goes_over_channel(const InvokeBody& value);

// window.__BRIDGE_INTERNALS__.runCallback(<identifier>, <value>); raw bytes arrive as an
// ArrayBuffer.
std::string callback_script(std::uint32_t identifier, const InvokeBody& value);
// Fetches a held value with the channel-fetch command and hands it to the success handler.
std::string channel_script(std::uint64_t channel, std::uint32_t callback, std::uint32_t error);
// console.error(<text as a JSON string>)
std::string console_error_script(std::string_view text);

}  // namespace shell
