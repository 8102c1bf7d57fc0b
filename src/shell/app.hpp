// The application: GTK main loop, shared state, registered callbacks and the open windows.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/context.hpp"
#include "shell/invocation.hpp"
#include "shell/menu.hpp"
#include "shell/plugin.hpp"
#include "shell/result.hpp"
#include "shell/tasks.hpp"
#include "shell/window.hpp"
#include "shell/window_event.hpp"

namespace shell {

class App;
class Bridge;

using MenuBuilder = std::function<Result<Menu>(App&)>;
using MenuEventHandler = std::function<void(App&, const MenuEvent&)>;
using SetupHandler = std::function<void(App&)>;
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
// Called for every new web view before its first load (schemes, page scripts, message channels).
using WebViewHook = std::function<void(App&, Window&, WebKitUserContentManager*)>;

// The application scheme that serves the embedded front end.
inline constexpr std::string_view kAppScheme = "frontend";
inline constexpr std::string_view kAppOrigin = "frontend://localhost";

class AppBuilder {
  public:
    AppBuilder& plugin(std::shared_ptr<Plugin> plugin);
    template <class T>
    AppBuilder& manage(std::shared_ptr<T> state) {
        states_[std::type_index(typeid(T))] = std::move(state);
        return *this;
    }
    AppBuilder& menu(MenuBuilder builder);
    AppBuilder& on_menu_event(MenuEventHandler handler);
    AppBuilder& setup(SetupHandler handler);
    AppBuilder& on_window_event(WindowEventHandler handler);
    AppBuilder& invoke_handler(InvokeHandler handler);

    // Initialises GTK, builds the menu, initialises the plugins (logging becomes active here).
    // The core facilities come first; a plugin whose name is taken already is an error.
    Result<std::unique_ptr<App>> build(Context context);

  private:
    friend class App;
    std::vector<std::shared_ptr<Plugin>> plugins_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    MenuBuilder menu_builder_;
    MenuEventHandler menu_event_;
    SetupHandler setup_;
    WindowEventHandler window_event_;
    InvokeHandler invoke_handler_;
};

class App {
  public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const Context& context() const { return context_; }
    const AppConfig& config() const { return context_.config; }
    TaskRunner& tasks() { return tasks_; }

    // Shared state registered with AppBuilder::manage; a missing one is a fatal error.
    template <class T>
    std::shared_ptr<T> state() const {
        auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end()) panic::panic("state not managed by the application");
        return std::static_pointer_cast<T>(found->second);
    }

    Result<std::filesystem::path> resource_folder() const;

    // Main thread only from here on.
    std::shared_ptr<Window> window(std::string_view label) const;
    std::vector<std::shared_ptr<Window>> windows() const;
    Result<std::shared_ptr<Window>> create_window(const WindowConfig& config);

    const std::optional<Menu>& menu() const { return menu_; }
    void dispatch_menu_event(const MenuEvent& event);
    const InvokeHandler& invoke_handler() const { return invoke_handler_; }
    const std::vector<std::shared_ptr<Plugin>>& plugins() const { return plugins_; }
    std::shared_ptr<Plugin> plugin(std::string_view name) const;
    WebKitWebContext* web_context() const { return web_context_; }
    void add_web_view_hook(WebViewHook hook) { web_view_hooks_.push_back(std::move(hook)); }
    // The page bridge, set up while the application is built.
    Bridge& bridge() const { return *bridge_; }

    // Creates the configured windows, runs the set-up step, then the main loop. The process exits
    // with status 0 once the last window has been destroyed.
    [[noreturn]] void run();

  private:
    friend class AppBuilder;
    App(AppBuilder&& builder, Context context);
    void window_destroyed(const std::string& label);
    void watch_window(GtkWindow* gtk_window, WebKitWebView* web_view, const WindowConfig& config);
    void deliver(Window& window, const WindowEvent& event);

    Context context_;
    std::vector<std::shared_ptr<Plugin>> plugins_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::optional<Menu> menu_;
    MenuEventHandler menu_event_;
    SetupHandler setup_;
    WindowEventHandler window_event_;
    InvokeHandler invoke_handler_;
    std::vector<WebViewHook> web_view_hooks_;
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
    WebKitWebContext* web_context_ = nullptr;
    TaskRunner tasks_;
    std::unique_ptr<Bridge> bridge_;
};

}  // namespace shell
