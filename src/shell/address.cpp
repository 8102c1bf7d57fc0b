/*
 * Parses absolute addresses with GLib's URI parser into UrlParts. Scheme and host are lower-cased,
 * an IPv6 host is bracketed, a default port is dropped, and special schemes get at least "/" as
 * their path, so that equal addresses written differently give equal parts.
 */
#include "shell/address.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace shell {

namespace {

std::string text_or_empty(const char* text) {
    return text != nullptr ? text : "";
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::optional<UrlParts> parse_address(std::string_view text) {
    const std::string owned(text);
    // c_str() would end the text at an embedded NUL and the parser would see only a prefix, so
    // such text is refused instead.
    if (owned.find('\0') != std::string::npos) return std::nullopt;
    GError* error = nullptr;
    GUri* uri = g_uri_parse(owned.c_str(),
                            GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD), &error);
    if (uri == nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    UrlParts parts;
    parts.protocol = lower(text_or_empty(g_uri_get_scheme(uri)));
    parts.username = text_or_empty(g_uri_get_user(uri));
    parts.password = text_or_empty(g_uri_get_password(uri));
    parts.hostname = lower(text_or_empty(g_uri_get_host(uri)));
    if (parts.hostname.find(':') != std::string::npos) {
        parts.hostname.insert(parts.hostname.begin(), '[');
        parts.hostname.push_back(']');
    }
    int port = g_uri_get_port(uri);
    if (port >= 0) parts.port = std::to_string(port);
    if (parts.port == default_port(parts.protocol)) parts.port.clear();
    parts.pathname = text_or_empty(g_uri_get_path(uri));
    if (parts.pathname.empty() && is_special_scheme(parts.protocol)) parts.pathname.push_back('/');
    parts.search = text_or_empty(g_uri_get_query(uri));
    parts.hash = text_or_empty(g_uri_get_fragment(uri));
    g_uri_unref(uri);
    return parts;
}

}  // namespace shell
