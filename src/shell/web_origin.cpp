/*
 * Reduces a page address to its serialized origin with GLib's URI parser: scheme and host
 * lower-cased in ASCII, an IPv6 host put back in brackets, and the port kept only when it differs
 * from the scheme's usual one.
 */
#include "shell/web_origin.hpp"

#include <glib.h>

#include <memory>

namespace shell {

namespace {

// Ports that an origin leaves out because the scheme implies them.
int default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    // -1 matches no real port, so for any other scheme every port that GLib reports is kept.
    return -1;
}

}  // namespace

std::string web_origin(std::string_view address) {
    const std::string text(address);
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
        g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr), &g_uri_unref);
    if (!uri) return "null";
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if (g_ascii_strcasecmp(scheme, "data") == 0 || host == nullptr || *host == '\0') return "null";

    std::unique_ptr<gchar, decltype(&g_free)> lower_scheme(g_ascii_strdown(scheme, -1), &g_free);
    std::unique_ptr<gchar, decltype(&g_free)> lower_host(g_ascii_strdown(host, -1), &g_free);
    std::string origin = lower_scheme.get();
    origin += "://";
    const bool ipv6 = std::string_view(host).find(':') != std::string_view::npos;
    origin += ipv6 ? "[" + std::string(lower_host.get()) + "]" : std::string(lower_host.get());
    if (const int port = g_uri_get_port(uri.get());
        port != -1 && port != default_port(lower_scheme.get())) {
        origin += ':';
        origin += std::to_string(port);
    }
    return origin;
}

}  // namespace shell
