// One page call as the bridge receives it, read from either transport: a POST to the "ipc" scheme
// or a JSON message on the "ipc" script message channel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/invocation.hpp"
#include "shell/result.hpp"
#include "shell/url_pattern.hpp"

namespace shell {

inline constexpr std::string_view kInvokeKeyHeader = "Bridge-Invoke-Key";
inline constexpr std::string_view kCallbackHeader = "Bridge-Callback";
inline constexpr std::string_view kErrorHeader = "Bridge-Error";
inline constexpr std::string_view kResponseHeader = "Bridge-Response";
inline constexpr std::string_view kInvokeKeyField = "__BRIDGE_INVOKE_KEY__";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first header of that name, compared without regard to case.
const std::string* find_header(const HeaderList& headers, std::string_view name);

struct BridgeCall {
    std::string command;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    std::string origin;  // the calling page's address
    InvokeBody body = nlohmann::json::object();
    HeaderList headers;
    std::string invoke_key;
};

// Whether a text is an absolute address (by default: whether parse_address reads it).
using AddressCheck = std::function<bool(const std::string&)>;

// The scheme form: the command is the decoded path of ipc://localhost/<command>. Checks run in a
// fixed order and the first failure's text is the answer.
Result<BridgeCall> parse_scheme_call(std::string command, HeaderList headers,
                                     std::span<const std::uint8_t> body,
                                     const AddressCheck& is_address = {});

// The message form: one JSON text with cmd, callback, error, payload, options and the invoke key;
// the origin is the page's current address.
Result<BridgeCall> parse_message_call(std::string_view message, std::string page_address);

}  // namespace shell
