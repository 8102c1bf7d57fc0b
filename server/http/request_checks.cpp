/*
 * Checks the headers against DNS rebinding and cross-site writes. Host and Origin must name one of
 * three loopback spellings with exactly this server's port, changing methods are recognised by
 * name, and the Content-Type must be JSON. Each check is a plain comparison, with no allocation
 * beyond the port suffix.
 */
#include "http/request_checks.hpp"

#include <array>
#include <string>

namespace korvi_server {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Case folding is ASCII only: bytes outside A-Z, including UTF-8, are compared as they
        // are.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_own_authority(std::string_view authority, std::uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    static constexpr std::array<std::string_view, 3> kHosts{"localhost", "127.0.0.1", "[::1]"};
    for (auto host : kHosts) {
        // The total length must match, so for port 8080 "localhost:8080" passes but
        // "localhost:80800" and "localhost.:8080" do not. Only the host part ignores case.
        if (authority.size() == host.size() + suffix.size() &&
            equal_ignoring_case(authority.substr(0, host.size()), host) &&
            authority.substr(host.size()) == suffix) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool is_own_host(std::optional<std::string_view> host, std::uint16_t port) {
    return host && is_own_authority(*host, port);
}

bool is_own_origin(std::optional<std::string_view> origin, std::uint16_t port) {
    constexpr std::string_view kScheme = "http://";
    return origin && origin->starts_with(kScheme) &&
           is_own_authority(origin->substr(kScheme.size()), port);
}

bool is_changing_method(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

bool is_json_media_type(std::optional<std::string_view> content_type) {
    if (!content_type) return false;
    std::string_view type = *content_type;
    // Parameters after ';' are dropped and surrounding spaces and tabs trimmed. For example, "
    // Application/JSON ; charset=utf-8" becomes "Application/JSON", which matches.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    return equal_ignoring_case(type, "application/json");
}

}  // namespace korvi_server
