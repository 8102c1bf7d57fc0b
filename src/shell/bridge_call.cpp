/*
 * Reads one page call from either transport into a BridgeCall. parse_scheme_call checks headers in
 * a fixed order: invoke key, Origin, callback, error, Content-Type, then the body. The first
 * failure returns its text. parse_message_call reads the same fields from one JSON object and
 * takes the origin from the page address it is given. The invoke key is only copied here, never
 * compared. The helpers in the anonymous namespace check header text, decimal identifiers and
 * media types.
 */
#include "shell/bridge_call.hpp"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "shell/address.hpp"

namespace shell {

namespace {

using nlohmann::json;

// Header values count as text only when they hold plain visible ASCII (and tabs).
bool is_text(std::string_view value) {
    // An empty value passes. Any byte outside tab and 0x20–0x7E fails, which includes every
    // non-ASCII UTF-8 byte.
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
    });
}

std::optional<std::uint32_t> decimal_u32(std::string_view text) {
    // The digit check rejects signs, spaces and the empty string before from_chars runs.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow fails here: "4294967295" parses and "4294967296" does not. Leading zeros are
    // accepted, so "007" gives 7.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view trim(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    // Text made only of spaces and tabs trims to empty.
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool is_token(std::string_view text) {
    // The separators of the HTTP token grammar. Together with the range check below, they also
    // exclude controls, DEL and non-ASCII bytes.
    static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f && kSeparators.find(c) == std::string_view::npos;
    });
}

// "type/subtype" in lower case, parameters dropped; absent when the text is not a media type.
std::optional<std::string> media_type(std::string_view value) {
    // For example, " Application/JSON ; charset=utf-8" gives "application/json". Parameters after
    // ';' are not checked.
    std::string_view essence = trim(value.substr(0, value.find(';')));
    auto slash = essence.find('/');
    // The text splits at the first '/', so "a/b/c" fails because the subtype holds a '/'.
    if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) ||
        !is_token(essence.substr(slash + 1))) {
        return std::nullopt;
    }
    std::string lowered(essence);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// The header's text, or the failure text for an absent or non-text value ("<which> header value
// must be a string").
Result<std::string> text_header(const HeaderList& headers, std::string_view name,
                                std::string_view which) {
    const std::string* value = find_header(headers, name);
    // A missing header is named by its header name; a non-text value is named by the `which`
    // label.
    if (value == nullptr) return Error{fmt::format("missing {} header", name)};
    if (!is_text(*value)) return Error{fmt::format("{} header value must be a string", which)};
    return *value;
}

Result<std::uint32_t> identifier_header(const HeaderList& headers, std::string_view name,
                                        std::string_view which) {
    auto text = text_header(headers, name, which);
    if (!text) return Error{text.error()};
    auto number = decimal_u32(*text);
    if (!number) return Error{fmt::format("{} header value must be a numeric string", which)};
    return *number;
}

std::optional<std::uint32_t> u32_field(const json& message, const char* name) {
    auto found = message.find(name);
    // nlohmann keeps non-negative integer literals as unsigned. A negative number or a float such
    // as 1.0 fails here.
    if (found == message.end() || !found->is_number_unsigned()) return std::nullopt;
    auto value = found->get<std::uint64_t>();
    // For example, 4294967296 is refused, not truncated.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

const std::string* find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        // The length check comes first, so strncasecmp only compares names of equal length. When a
        // name appears twice, only the first one is seen.
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
            return &value;
        }
    }
    return nullptr;
}

Result<BridgeCall> parse_scheme_call(std::string command, HeaderList headers_in,
                                     std::span<const std::uint8_t> body,
                                     const AddressCheck& is_address) {
    BridgeCall call;
    call.command = std::move(command);
    call.headers = std::move(headers_in);
    // Reads come from the list already moved into the call, because headers_in is empty after the
    // move.
    const HeaderList& headers = call.headers;

    auto key = text_header(headers, kInvokeKeyHeader, "Bridge invoke key");
    if (!key) return Error{key.error()};
    call.invoke_key = std::move(*key);

    auto origin = text_header(headers, "Origin", "Origin");
    if (!origin) return Error{origin.error()};
    // An injected check replaces parse_address when one is given.
    const bool address = is_address ? is_address(*origin) : parse_address(*origin).has_value();
    if (!address) return Error{"Origin header is not a valid URL"};
    call.origin = std::move(*origin);

    auto callback = identifier_header(headers, kCallbackHeader, "Bridge callback");
    if (!callback) return Error{callback.error()};
    call.callback = *callback;
    auto error = identifier_header(headers, kErrorHeader, "Bridge error");
    if (!error) return Error{error.error()};
    call.error = *error;

    // A missing Content-Type, or one that fails is_text, leaves the body read as raw bytes.
    std::string type = "application/octet-stream";
    const std::string* content_type = find_header(headers, "Content-Type");
    if (content_type != nullptr && is_text(*content_type)) {
        auto parsed = media_type(*content_type);
        if (!parsed) return Error{"unknown content type"};
        type = std::move(*parsed);
    }
    if (type == "application/octet-stream") {
        call.body = std::vector<std::uint8_t>(body.begin(), body.end());
    } else if (type == "application/json") {
        // An empty JSON body keeps the default empty object.
        if (!body.empty()) {
            try {
                call.body = json::parse(body.begin(), body.end());
            } catch (const json::exception& failure) {
                return Error{failure.what()};
            }
        }
    } else {
        // For example, "text/plain" fails with "content type text/plain is not implemented".
        return Error{fmt::format("content type {} is not implemented", type)};
    }
    return call;
}

Result<BridgeCall> parse_message_call(std::string_view message, std::string page_address) {
    json parsed;
    try {
        // Invalid JSON returns the parser's own message as the failure text.
        parsed = json::parse(message);
    } catch (const json::exception& failure) {
        return Error{failure.what()};
    }
    if (!parsed.is_object()) return Error{"the message is not a JSON object"};
    BridgeCall call;
    // The origin comes from the page's address, never from the message itself.
    call.origin = std::move(page_address);

    auto command = parsed.find("cmd");
    if (command == parsed.end() || !command->is_string()) {
        return Error{"the message has no text field `cmd`"};
    }
    call.command = command->get<std::string>();
    auto callback = u32_field(parsed, "callback");
    if (!callback) return Error{"the message has no unsigned 32-bit field `callback`"};
    call.callback = *callback;
    auto error = u32_field(parsed, "error");
    if (!error) return Error{"the message has no unsigned 32-bit field `error`"};
    call.error = *error;
    auto key = parsed.find(kInvokeKeyField);
    if (key == parsed.end() || !key->is_string()) {
        return Error{fmt::format("the message has no text field `{}`", kInvokeKeyField)};
    }
    call.invoke_key = key->get<std::string>();

    // Any payload, null included, is kept as it is. Without a payload the body stays an empty
    // object.
    if (auto payload = parsed.find("payload"); payload != parsed.end()) {
        call.body = std::move(*payload);
    }
    // An absent or null `options`, or null `headers`, is skipped without error.
    if (auto options = parsed.find("options"); options != parsed.end() && !options->is_null()) {
        if (!options->is_object()) return Error{"the message field `options` is not an object"};
        if (auto headers = options->find("headers");
            headers != options->end() && !headers->is_null()) {
            if (!headers->is_object())
                return Error{"the message's `options.headers` is not an object"};
            // Header values must be JSON strings, but unlike scheme headers they are not checked
            // with is_text.
            for (const auto& [name, value] : headers->items()) {
                if (!value.is_string()) {
                    return Error{fmt::format("the message's header {} is not text", name)};
                }
                call.headers.emplace_back(name, value.get<std::string>());
            }
        }
    }
    return call;
}

}  // namespace shell
