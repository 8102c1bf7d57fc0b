/*
 * Reads the server's settings through a lookup passed in, so any environment can be supplied. Only
 * PORT is checked; every other variable falls back to the empty string.
 */
#include "core/settings.hpp"

#include <fmt/format.h>

namespace korvi_server {

std::variant<std::uint16_t, std::string> parse_port(const std::optional<std::string>& text) {
    if (!text) return std::string("PORT is not set; it must name the TCP port to serve on");
    std::uint32_t value = 0;
    // At most five digits keeps the running value small, 99999 at most. Out-of-range numbers such
    // as "70000" or "0" are refused below, and a sign, a space or empty text fails here.
    bool digits = !text->empty() && text->size() <= 5;
    for (char c : *text) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (!digits || value == 0 || value > 65535) {
        return fmt::format("PORT must be a port number from 1 to 65535, not \"{}\"", *text);
    }
    return static_cast<std::uint16_t>(value);
}

std::variant<Settings, std::string> read_settings(const Lookup& env) {
    auto port = parse_port(env("PORT"));
    if (auto* error = std::get_if<std::string>(&port)) return *error;
    Settings settings;
    settings.port = std::get<std::uint16_t>(port);
    settings.repo_path = env("REPO_PATH").value_or("");
    settings.dist_path = env("DIST_PATH").value_or("");
    settings.node_env = env("NODE_ENV").value_or("");
    settings.node_path = env("NODE_PATH").value_or("");
    settings.feedback_endpoint = env("FEEDBACK_ENDPOINT").value_or("");
    return settings;
}

}  // namespace korvi_server
