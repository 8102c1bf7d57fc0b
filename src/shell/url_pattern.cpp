/*
 * Parses a pattern constructor string into eight completed component patterns and matches a split
 * address against them. parse first refuses unsupported syntax, then reads scheme, authority,
 * path, search and hash in that order. It puts scheme, host and port in canonical form so they
 * compare directly with UrlParts fields. matches needs every component to pass a fnmatch glob in
 * which only "*" is special.
 */
#include "shell/url_pattern.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace shell {

namespace {

// Characters go through unsigned char because tolower is undefined for negative char values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Only "*" is special in a component pattern; fnmatch's other operators are escaped.
bool component_matches(const std::string& pattern, const std::string& value) {
    if (pattern == "*") return true;
    std::string glob;
    glob.reserve(pattern.size() * 2);
    for (char c : pattern) {
        if (c == '?' || c == '[' || c == ']' || c == '\\') glob += '\\';
        glob += c;
    }
    // With no flags, "*" also crosses "/" and leading dots: "*.example.com" matches
    // "api.example.com" and "a.b.example.com" but not "example.com".
    return fnmatch(glob.c_str(), value.c_str(), 0) == 0;
}

Error unsupported(std::string_view pattern, std::string_view what) {
    return Error{"URL pattern \"" + std::string(pattern) + "\": " + std::string(what)};
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    static constexpr std::array<std::string_view, 6> kSpecial{"http", "https", "ws",
                                                              "wss",  "ftp",   "file"};
    return std::find(kSpecial.begin(), kSpecial.end(), scheme) != kSpecial.end();
}

std::string_view default_port(std::string_view scheme) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPorts{
        {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}}};
    for (const auto& [name, port] : kPorts) {
        if (name == scheme) return port;
    }
    return {};
}

Result<UrlPattern> UrlPattern::parse(std::string_view text) {
    // Backslash is refused here, so in practice the escaping in component_matches applies only to
    // "?", "[" and "]".
    for (char c : std::string_view("(){}+\\")) {
        if (text.find(c) != std::string_view::npos) {
            return unsupported(text, std::string("unsupported syntax '") + c + "'");
        }
    }
    if (text.find("*?") != std::string_view::npos) {
        return unsupported(text, "unsupported modifier '?' after '*'");
    }
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
        return unsupported(text, "a scheme followed by \"://\" is required");
    }
    UrlPattern pattern;
    UrlParts& parts = pattern.components_;
    parts.protocol = lower(text.substr(0, scheme_end));
    // "*" is accepted so that the scheme itself can be a wildcard.
    for (unsigned char c : parts.protocol) {
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.' && c != '*') {
            return unsupported(text, "invalid scheme");
        }
    }
    // User information is refused further down, so these two components match anything.
    parts.username = "*";
    parts.password = "*";

    std::string_view rest = text.substr(scheme_end + 3);
    // The authority ends at the first '/', '?' or '#'. rest keeps that character so take can tell
    // which component follows.
    auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    rest =
        authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    if (authority.find('@') != std::string_view::npos) {
        return unsupported(text, "user names and passwords are not supported");
    }
    std::string_view host = authority;
    std::optional<std::string_view> port;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return unsupported(text, "unclosed IPv6 host");
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return unsupported(text, "invalid text after IPv6 host");
            port = after.substr(1);
        }
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return unsupported(text, "a host is required");
    parts.hostname = lower(host);
    if (port) {
        bool digits = !port->empty() && std::all_of(port->begin(), port->end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        });
        // Only an empty port, "*" or all digits pass; "8*" is refused because a partial port
        // wildcard is not supported.
        if (*port != "*" && !port->empty() && !digits) return unsupported(text, "invalid port");
        parts.port = std::string(*port);
        if (digits) {
            // Canonical port text: no leading zeros, and empty for the scheme's default port.
            auto first = parts.port.find_first_not_of('0');
            parts.port = first == std::string::npos ? "0" : parts.port.substr(first);
            if (parts.port == default_port(parts.protocol)) parts.port.clear();
        }
    }

    // take consumes the component that starts with prefix, up to the next stop character. The path
    // keeps its leading '/', while search and hash drop their '?' or '#'. An empty stop list lets
    // the hash run to the end.
    auto take = [&rest](char prefix, std::string_view stops) -> std::optional<std::string> {
        if (!rest.starts_with(prefix)) return std::nullopt;
        auto end = rest.find_first_of(stops, 1);
        std::string_view value = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        return std::string(prefix == '/' ? value : value.substr(1));
    };
    auto path = take('/', "?#");
    auto search = take('?', "#");
    auto hash = take('#', "");
    for (const auto* component : {&path, &search, &hash}) {
        if (*component && (*component)->find(':') != std::string::npos) {
            return unsupported(text, "named groups (':') are not supported");
        }
    }
    // A path of "/" widens to "*", so it matches every path, not only the root.
    parts.pathname = !path || path->empty() || *path == "/" ? "*" : *path;
    parts.search = !search || search->empty() ? "*" : *search;
    parts.hash = !hash || hash->empty() ? "*" : *hash;
    return pattern;
}

bool UrlPattern::matches(const UrlParts& address) const {
    const UrlParts& p = components_;
    // All eight components must match; the first one that fails ends the check.
    return component_matches(p.protocol, address.protocol) &&
           component_matches(p.username, address.username) &&
           component_matches(p.password, address.password) &&
           component_matches(p.hostname, address.hostname) &&
           component_matches(p.port, address.port) &&
           component_matches(p.pathname, address.pathname) &&
           component_matches(p.search, address.search) && component_matches(p.hash, address.hash);
}

}  // namespace shell
