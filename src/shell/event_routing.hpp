// Which page listeners hear an event: the rules of the event facility, over plain data.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// Event names hold letters, digits, "-", "/", ":" and "_" ("korvi:switch-folder").
bool valid_event_name(std::string_view name);

struct EventTarget {
    enum class Kind {
        Any,    // every listener
        Label,  // the listeners of one window (and those that asked for that label)
        App,    // the application's own listeners
    };
    Kind kind = Kind::Any;
    std::string label;
};

// A window label as text, or {"kind": "Any" | "AnyLabel" | "Window" | "Webview" |
// "WebviewWindow" | "App", "label": ...}; the label kinds all name a window, whose web view
// carries the same label.
Result<EventTarget> event_target_from(const nlohmann::json& value);

struct EventListener {
    std::uint64_t id = 0;
    std::string window;  // the label of the window whose page listens
    std::string event;
    std::int64_t handler = 0;  // the page's callback identifier
    // None: hears broadcasts and events aimed at its own window.
    std::optional<EventTarget> target;
};

// Whether the listener hears an event emitted to `target` (none: emitted to everyone).
bool hears(const EventListener& listener, const std::optional<EventTarget>& target);

}  // namespace shell
