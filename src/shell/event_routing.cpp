/*
 * Holds the routing rules as pure functions over listeners and targets. Event names are checked
 * character by character, JSON targets are reduced to three kinds, and hears decides delivery.
 */
#include "shell/event_routing.hpp"

#include <fmt/format.h>

namespace shell {

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '-' && c != '/' && c != ':' && c != '_') return false;
    }
    return true;
}

Result<EventTarget> event_target_from(const nlohmann::json& value) {
    // A bare string is taken as a window label.
    if (value.is_string()) return EventTarget{EventTarget::Kind::Label, value.get<std::string>()};
    if (!value.is_object() || !value.contains("kind") || !value["kind"].is_string()) {
        return Error{"an event target is a window label or an object with a `kind`"};
    }
    const auto& kind = value["kind"].get_ref<const std::string&>();
    if (kind == "Any") return EventTarget{EventTarget::Kind::Any, {}};
    if (kind == "App") return EventTarget{EventTarget::Kind::App, {}};
    // The four label kinds all collapse to Label, so routing treats them alike.
    if (kind == "AnyLabel" || kind == "Window" || kind == "Webview" || kind == "WebviewWindow") {
        if (!value.contains("label") || !value["label"].is_string()) {
            return Error{fmt::format("an event target of kind `{}` needs a `label`", kind)};
        }
        return EventTarget{EventTarget::Kind::Label, value["label"].get<std::string>()};
    }
    return Error{fmt::format("unknown event target kind `{}`", kind)};
}

bool hears(const EventListener& listener, const std::optional<EventTarget>& target) {
    using Kind = EventTarget::Kind;
    // A broadcast, or a target of kind Any, reaches every listener. For example, emit_to "main" is
    // heard by an untargeted listener in window "main", by a listener in window "aux" that asked
    // for the label "main", and by listeners that asked for Any. It is not heard by a listener
    // that asked for App.
    if (!target || target->kind == Kind::Any) return true;
    if (listener.target && listener.target->kind == Kind::Any) return true;
    // An App event reaches only listeners that asked for App, apart from the Any listeners already
    // accepted above.
    if (target->kind == Kind::App) return listener.target && listener.target->kind == Kind::App;
    if (listener.target) {
        return listener.target->kind == Kind::Label && listener.target->label == target->label;
    }
    // An untargeted listener hears a labelled event only when it lives in that window.
    return listener.window == target->label;
}

}  // namespace shell
