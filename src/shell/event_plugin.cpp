/*
 * Keeps the page listeners of every window and delivers events to them by evaluating script in
 * their windows. Pages reach it through four commands: listen, unlisten, emit and emit_to. Native
 * code can also call emit directly. Each listener records its window's label, and a window's
 * listeners are forgotten when that window commits a new page or turns out to be gone at delivery.
 * initialize must run before emit, because emit looks windows up through the App it stores.
 */
#include "shell/event_plugin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "shell/app.hpp"
#include "shell/command_args.hpp"

namespace shell {

namespace {

using nlohmann::json;

// Installs window.__BRIDGE_EVENTS__ once per page, as a frozen, non-writable and non-configurable
// property. The early return makes a second run a no-op. A failed listen unregisters its callback
// before rethrowing. once ignores repeat deliveries that arrive before its unlisten has completed.
constexpr const char* kEventScript = R"JS((function () {
  if (window.__BRIDGE_EVENTS__) return;
  function bridge() { return window.__BRIDGE_INTERNALS__; }
  function listen(event, handler, options) {
    var internals = bridge();
    var callback = internals.transformCallback(handler, false);
    var args = { event: event, handler: callback };
    if (options && options.target !== undefined) args.target = options.target;
    return internals.invoke('plugin:event|listen', args).then(function (id) {
      return function unlisten() {
        internals.unregisterCallback(callback);
        return internals.invoke('plugin:event|unlisten', { event: event, eventId: id });
      };
    }, function (error) {
      internals.unregisterCallback(callback);
      throw error;
    });
  }
  function once(event, handler, options) {
    var fired = false;
    var stop = listen(event, function (message) {
      if (fired) return;
      fired = true;
      stop.then(function (unlisten) { return unlisten(); });
      handler(message);
    }, options);
    return stop;
  }
  function emit(event, payload) {
    return bridge().invoke('plugin:event|emit', { event: event, payload: payload });
  }
  function emitTo(target, event, payload) {
    return bridge().invoke('plugin:event|emit_to',
                           { target: target, event: event, payload: payload });
  }
  Object.defineProperty(window, '__BRIDGE_EVENTS__', {
    value: Object.freeze({ listen: listen, once: once, emit: emit, emitTo: emitTo }),
    writable: false,
    configurable: false
  });
})();
)JS";

// Attached to each web view's load-changed handler. The weak pointer makes the handler do nothing
// once the plugin is gone, and the closure's destroy notifier deletes the watch.
struct LoadWatch {
    std::weak_ptr<EventPlugin> plugin;
    std::string label;
};

// Reads the required "event" argument and rejects names outside the allowed character set. Emit
// and listen both use it, so an invalid name never reaches the listener list.
Result<std::string> event_name(const CommandArgs& args) {
    auto event = args.string("event");
    if (!event) return Error{event.error()};
    if (!valid_event_name(*event)) {
        return args.invalid("event",
                            "event names may hold only letters, digits, `-`, `/`, `:` and `_`");
    }
    return std::move(*event);
}

// A missing payload is delivered as JSON null, not as an error.
json payload_of(const CommandArgs& args) {
    const json* payload = args.find("payload");
    return payload != nullptr ? *payload : json(nullptr);
}

}  // namespace

Status EventPlugin::initialize(App& app) {
    app_ = &app;
    // weak_from_this needs the plugin to be owned by a shared_ptr, as core_plugins makes it.
    std::weak_ptr<EventPlugin> self = weak_from_this();
    app.add_web_view_hook([self](App&, Window& window, WebKitUserContentManager*) {
        // A page that is left takes its listeners with it.
        g_signal_connect_data(
            window.web_view(), "load-changed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load, LoadWatch* watch) {
                // Only the commit of a new page matters. Once it commits, the old page's callbacks
                // no longer exist, so its listeners are dropped.
                if (load != WEBKIT_LOAD_COMMITTED) return;
                if (auto plugin = watch->plugin.lock()) plugin->forget_window(watch->label);
            }),
            new LoadWatch{self, window.label()},
            [](gpointer data, GClosure*) { delete static_cast<LoadWatch*>(data); },
            GConnectFlags(0));
    });
    return success();
}

std::string EventPlugin::page_script() const {
    return kEventScript;
}

void EventPlugin::forget_window(const std::string& label) {
    std::erase_if(listeners_, [&](const EventListener& l) { return l.window == label; });
}

Status EventPlugin::emit(const std::string& event, const json& payload,
                         const std::optional<EventTarget>& target) {
    // Checked here as well as in handle, because native callers reach emit directly.
    if (!valid_event_name(event)) return Error{fmt::format("invalid event name `{}`", event)};
    // One script per window, calling each of its hearing listeners in the order they came.
    std::map<std::string, std::string> scripts;
    // Calls are grouped by window label. For example, two listeners of "x" in window "main"
    // produce one script with two runCallback calls, in the order they were added. The std::map
    // then visits windows in label order.
    for (const auto& listener : listeners_) {
        if (listener.event != event || !hears(listener, target)) continue;
        json message{{"event", event}, {"id", listener.id}, {"payload", payload}};
        scripts[listener.window] +=
            fmt::format("b.runCallback({}, {});", listener.handler, script_literal(message));
    }
    for (const auto& [label, calls] : scripts) {
        auto window = app_->window(label);
        // A label with no live window has nothing to deliver to, so its listeners are removed
        // instead of being kept for later events.
        if (!window || !window->alive()) {
            forget_window(label);
            continue;
        }
        // The wrapper returns silently when the page has no bridge internals, for example while a
        // new page is still loading.
        window->evaluate_script(fmt::format(
            "(function () {{ var b = window.__BRIDGE_INTERNALS__; if (!b) return; {} }})();",
            calls));
    }
    return success();
}

bool EventPlugin::handle(Invocation& invocation) {
    const std::string& command = invocation.command;
    // Any other command is left unrecognised, so the invocation can go on to another handler.
    if (command != "emit" && command != "emit_to" && command != "listen" && command != "unlisten") {
        return false;
    }
    auto answer = [&]() -> Result<json> {
        auto args = CommandArgs::of(invocation);
        if (!args) return Error{args.error()};
        auto event = event_name(*args);
        if (!event) return Error{event.error()};

        // Emitting does not need the calling window, so it comes before the check that the caller
        // is still alive.
        if (command == "emit" || command == "emit_to") {
            std::optional<EventTarget> target;
            if (command == "emit_to") {
                const json* value = args->find("target");
                if (value == nullptr) return args->invalid("target", "missing required key");
                auto parsed = event_target_from(*value);
                if (!parsed) return args->invalid("target", parsed.error());
                target = std::move(*parsed);
            }
            auto emitted = emit(*event, payload_of(*args), target);
            if (!emitted) return Error{emitted.error()};
            return json(nullptr);
        }
        if (!invocation.window) return Error{"the calling window is gone"};
        if (command == "listen") {
            auto handler = args->integer("handler");
            if (!handler) return Error{handler.error()};
            // The id is taken before the target is parsed, so a rejected target still consumes an
            // id.
            EventListener listener{next_id_++, invocation.window->label(), *event, *handler, {}};
            if (const json* value = args->find("target")) {
                auto parsed = event_target_from(*value);
                if (!parsed) return args->invalid("target", parsed.error());
                listener.target = std::move(*parsed);
            }
            listeners_.push_back(std::move(listener));
            // The answered id is what the page later passes to unlisten as eventId.
            return json(listeners_.back().id);
        }
        // unlisten: a page removes only its own window's listeners; an unknown one is gone already.
        auto id = args->integer("eventId");
        if (!id) return Error{id.error()};
        const std::string& label = invocation.window->label();
        std::erase_if(listeners_, [&](const EventListener& l) {
            // The stored id is compared as a signed value, so a negative eventId matches no
            // listener and the call still succeeds.
            return static_cast<std::int64_t>(l.id) == *id && l.window == label;
        });
        return json(nullptr);
    }();
    // Every recognised command is answered exactly once, with either the value or the error text.
    invocation.answer(std::move(answer));
    return true;
}

}  // namespace shell
