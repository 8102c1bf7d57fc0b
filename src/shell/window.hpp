// One top-level GTK window holding one web view. Methods that touch GTK run on the main thread;
// the handle itself may be held anywhere (a task keeps one while it waits).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/config.hpp"
#include "shell/result.hpp"

namespace shell {

class App;

// The address a window opens first: a page name of the application scheme, or an absolute
// address as given.
std::string first_address(std::string_view configured_url, std::string_view app_origin);

class Window {
  public:
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }
    App& app() const { return app_; }
    bool alive() const { return alive_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return web_view_; }

    // Main thread only from here on.
    void evaluate_script(const std::string& script, std::function<void(Status)> done = {});
    Result<bool> is_focused() const;
    // Starts an interactive move with the primary button at the pointer's position, as a drag of
    // the title bar would. Without a pointer it does nothing; it fails once the window is gone.
    Status start_dragging();
    std::string url() const;

  private:
    friend class App;
    Window(App& app, std::string label, GtkWindow* window, WebKitWebView* web_view);

    App& app_;
    std::string label_;
    GtkWindow* window_;
    WebKitWebView* web_view_;
    bool alive_ = true;
};

}  // namespace shell
