// The event facility: pages listen for named events and emit them to every window or to one.
//
// The shell keeps the listeners ({window, event, page callback}). An event reaches a page as an
// evaluated call of the bridge's runCallback with {event, id, payload}. A window's listeners are
// dropped when its page is left or the window is gone. The page script adds
// window.__BRIDGE_EVENTS__ with listen(event, handler, {target}) → Promise<unlisten>,
// once(...), emit(event, payload) and emitTo(target, event, payload) on top of the commands.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/event_routing.hpp"
#include "shell/plugin.hpp"

namespace shell {

class EventPlugin : public Plugin, public std::enable_shared_from_this<EventPlugin> {
  public:
    std::string_view name() const override { return "event"; }
    Status initialize(App& app) override;
    std::string page_script() const override;
    bool handle(Invocation& invocation) override;

    // Emits from native code, as the page's emit and emit_to do.
    Status emit(const std::string& event, const nlohmann::json& payload,
                const std::optional<EventTarget>& target = std::nullopt);

    const std::vector<EventListener>& listeners() const { return listeners_; }

  private:
    void forget_window(const std::string& label);

    App* app_ = nullptr;
    std::vector<EventListener> listeners_;
    std::uint64_t next_id_ = 1;
};

}  // namespace shell
