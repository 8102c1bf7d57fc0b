// The app facility: the application's identity, the shell's version, how the program was
// packaged, and listeners for application-level events: `register_listener` {event, handler}
// and `remove_listener` {event, id}, where id is the handler given at registration.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "shell/plugin.hpp"

namespace shell {

class AppPlugin : public Plugin {
  public:
    std::string_view name() const override { return "app"; }
    Status initialize(App& app) override;
    bool handle(Invocation& invocation) override;

    // Registrations for application-level events ({window label, event, handler id}). Linux
    // raises none of them (there is no back button), so they are kept and never called.
    using Listener = std::tuple<std::string, std::string, std::int64_t>;
    const std::set<Listener>& listeners() const { return listeners_; }

  private:
    App* app_ = nullptr;
    std::set<Listener> listeners_;
};

// How the running program was packaged: "appimage" when run from an AppImage, else null.
nlohmann::json bundle_type_from(const char* appimage_variable);

}  // namespace shell
