// The checks every request passes from its headers alone, before any of its body is read: that it
// is addressed to this server (DNS rebinding), and that a changing request comes from this
// server's own pages with a JSON body (cross-site requests).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvi_server {

// Host: localhost:<port>, 127.0.0.1:<port> or [::1]:<port>, exactly (letter case aside).
bool is_own_host(std::optional<std::string_view> host, std::uint16_t port);

// Origin: http://localhost:<port>, http://127.0.0.1:<port> or http://[::1]:<port>.
bool is_own_origin(std::optional<std::string_view> origin, std::uint16_t port);

// POST, PUT, PATCH and DELETE.
bool is_changing_method(std::string_view method);

// application/json, with or without parameters (charset).
bool is_json_media_type(std::optional<std::string_view> content_type);

}  // namespace korvi_server
