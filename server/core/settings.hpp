// What korvi-server is told through its environment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace korvi_server {

struct Settings {
    std::uint16_t port = 0;
    std::string repo_path;          // the notes folder
    std::string dist_path;          // the front-end files served at "/"
    std::string node_env;           // "production" when started by the desktop shell
    std::string node_path;          // the module folder beside the executable
    std::string feedback_endpoint;  // where problem reports go
};

// A decimal port from 1 to 65535, digits only; anything else is an error text.
std::variant<std::uint16_t, std::string> parse_port(const std::optional<std::string>& text);

using Lookup = std::function<std::optional<std::string>(const char* name)>;

// The settings, or the reason the server cannot start.
std::variant<Settings, std::string> read_settings(const Lookup& env);

}  // namespace korvi_server
