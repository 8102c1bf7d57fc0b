/*
 * Builds the application and runs its windows on GTK and WebKit. AppBuilder gathers plugins,
 * shared state and handlers. build initialises GTK, puts the core plugins first, rejects duplicate
 * plugin names, serves the assets, creates the bridge, builds and checks the menu, then
 * initialises the plugins in order. create_window assembles a GTK window with an optional menu bar
 * over a web view and registers it under its label. It then connects the window's signals, runs
 * the web view hooks and loads the first page. Each signal handler finds its window again by label
 * and passes a WindowEvent to the single window handler. run creates the configured windows and
 * runs setup from the main loop, then exits the process once the last window is gone.
 */
#include "shell/app.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "shell/asset_scheme.hpp"
#include "shell/bridge.hpp"
#include "shell/core_plugins.hpp"
#include "shell/file_drops.hpp"
#include "shell/log.hpp"
#include "shell/main_thread.hpp"
#include "shell/menu_bar.hpp"
#include "shell/new_window_requests.hpp"
#include "shell/panic.hpp"
#include "shell/paths.hpp"

namespace shell {

namespace {

// hardware_concurrency returns 0 when the count is unknown, so this gives 2 then. It also never
// uses more than 8 workers.
unsigned task_workers() {
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

void apply_icon(GtkWindow* window, const Icon& icon) {
    // The pixel data must hold exactly width × height × 4 bytes: a 32 × 32 icon needs 4096. A zero
    // width would make the expected size 0 and let empty data through, so it is refused on its
    // own. Any other icon is silently skipped.
    if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4 || icon.width == 0) {
        return;
    }
    // The pixbuf keeps its own reference to the bytes, and the window keeps one to the pixbuf, so
    // both local references are dropped. Rows are tightly packed RGBA at 8 bits per sample, hence
    // the row stride of width × 4.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
}

void apply_geometry(GtkWindow* window, const WindowConfig& config) {
    gtk_window_set_default_size(window, static_cast<int>(config.inner_size.width),
                                static_cast<int>(config.inner_size.height));
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_inner_size) {
        geometry.min_width = static_cast<int>(config.min_inner_size->width);
        geometry.min_height = static_cast<int>(config.min_inner_size->height);
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_inner_size) {
        geometry.max_width = static_cast<int>(config.max_inner_size->width);
        geometry.max_height = static_cast<int>(config.max_inner_size->height);
        hints |= GDK_HINT_MAX_SIZE;
    }
    // Geometry hints are set only when a minimum or maximum was given. With neither, the window
    // keeps GTK's defaults.
    if (hints != 0) {
        gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                      static_cast<GdkWindowHints>(hints));
    }
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

void apply_flags(GtkWindow* window, const WindowConfig& config) {
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    // Focus is always accepted. config.focus only decides whether the window takes focus when it
    // is first mapped.
    gtk_window_set_accept_focus(window, TRUE);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
}

}  // namespace

AppBuilder& AppBuilder::plugin(std::shared_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}
AppBuilder& AppBuilder::menu(MenuBuilder builder) {
    menu_builder_ = std::move(builder);
    return *this;
}
AppBuilder& AppBuilder::on_menu_event(MenuEventHandler handler) {
    menu_event_ = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::setup(SetupHandler handler) {
    setup_ = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
    window_event_ = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(Context context) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return Error{"failed to initialise GTK: cannot open the display"};
    }
    // Taken out before *this is moved into the App below, because the App keeps no menu builder.
    MenuBuilder menu_builder = std::move(menu_builder_);
    auto core = core_plugins();
    // Core plugins go first, so they are initialised before the others.
    plugins_.insert(plugins_.begin(), core.begin(), core.end());
    // Commands go to the first plugin of a name; a second one would be initialised and place its
    // page script, yet never be asked.
    for (auto plugin = plugins_.begin(); plugin != plugins_.end(); ++plugin) {
        // Each plugin is compared with every one before it. A plugin that reuses the name of a
        // core plugin fails here, before GTK widgets or plugins are set up.
        for (auto earlier = plugins_.begin(); earlier != plugin; ++earlier) {
            if ((*earlier)->name() == (*plugin)->name()) {
                return Error{
                    fmt::format("a plugin named {} is registered already", (*plugin)->name())};
            }
        }
    }
    // The App constructor is private to the builder, so std::make_unique cannot call it.
    std::unique_ptr<App> app(new App(std::move(*this), std::move(context)));
    serve_assets(app->web_context(), app->context().assets);
    // The bridge is created only once the App exists, since it is built from it. Menu builders and
    // plugins below can therefore use bridge().
    app->bridge_ = std::make_unique<Bridge>(*app);
    if (menu_builder) {
        auto menu = menu_builder(*app);
        // A menu that fails to build or fails check_menu ends the build before any plugin is
        // initialised.
        if (!menu) return Error{menu.error()};
        if (auto checked = check_menu(menu.value()); !checked) return Error{checked.error()};
        app->menu_ = std::move(menu.value());
    }
    for (auto& plugin : app->plugins_) {
        // Plugins are initialised in list order. The first failure returns at once and leaves the
        // rest uninitialised.
        if (auto initialised = plugin->initialize(*app); !initialised) {
            return Error{fmt::format("failed to initialise plugin {}: {}", plugin->name(),
                                     initialised.error())};
        }
    }
    return app;
}

App::App(AppBuilder&& builder, Context context)
    : context_(std::move(context)),
      plugins_(std::move(builder.plugins_)),
      states_(std::move(builder.states_)),
      menu_event_(std::move(builder.menu_event_)),
      setup_(std::move(builder.setup_)),
      window_event_(std::move(builder.window_event_)),
      invoke_handler_(std::move(builder.invoke_handler_)),
      web_context_(webkit_web_context_get_default()),
      tasks_(task_workers()) {}

App::~App() = default;

Result<std::filesystem::path> App::resource_folder() const {
    return paths::resource_folder(config().package.package_name);
}

std::shared_ptr<Window> App::window(std::string_view label) const {
    // windows_ uses std::less<>, so a string_view label is looked up without building a
    // std::string. An unknown label gives nullptr.
    auto found = windows_.find(label);
    return found != windows_.end() ? found->second : nullptr;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
    std::vector<std::shared_ptr<Window>> all;
    all.reserve(windows_.size());
    for (const auto& [label, window] : windows_) all.push_back(window);
    return all;
}

std::shared_ptr<Plugin> App::plugin(std::string_view name) const {
    for (const auto& plugin : plugins_) {
        if (plugin->name() == name) return plugin;
    }
    return nullptr;
}

void App::dispatch_menu_event(const MenuEvent& event) {
    if (menu_event_) panic::guard([&] { menu_event_(*this, event); });
}

// Everything the window system and the user do to a window, as window events; the handlers
// look the window up by label, so none outlives it.
void App::watch_window(GtkWindow* gtk_window, WebKitWebView* web_view, const WindowConfig& config) {
    // Handlers hold a copy of the label, not the window. Once window_destroyed has removed the
    // entry, a late signal finds nothing and delivers nothing.
    struct Signal {
        App* app;
        std::string label;
    };
    auto connect = [&](GtkWidget* widget, const char* name, GCallback callback) {
        // Each connection owns its own Signal, deleted by the destroy notify when GTK drops the
        // closure.
        g_signal_connect_data(
            widget, name, callback, new Signal{this, config.label},
            [](gpointer data, GClosure*) { delete static_cast<Signal*>(data); }, GConnectFlags(0));
    };
    connect(GTK_WIDGET(gtk_window), "destroy", G_CALLBACK(+[](GtkWidget*, Signal* signal) {
                signal->app->window_destroyed(signal->label);
            }));
    connect(GTK_WIDGET(gtk_window), "delete-event",
            G_CALLBACK(+[](GtkWidget*, GdkEvent*, Signal* signal) -> gboolean {
                if (auto window = signal->app->window(signal->label)) {
                    signal->app->deliver(*window, {WindowEvent::Kind::CloseRequested});
                }
                // FALSE lets GTK go on and destroy the window. A CloseRequested handler cannot
                // keep the window open by returning from here.
                return FALSE;
            }));
    connect(GTK_WIDGET(gtk_window), "focus-in-event",
            G_CALLBACK(+[](GtkWidget*, GdkEvent*, Signal* signal) -> gboolean {
                if (auto window = signal->app->window(signal->label)) {
                    signal->app->deliver(*window, {WindowEvent::Kind::Focused});
                }
                return FALSE;
            }));
    connect(GTK_WIDGET(gtk_window), "focus-out-event",
            G_CALLBACK(+[](GtkWidget*, GdkEvent*, Signal* signal) -> gboolean {
                if (auto window = signal->app->window(signal->label)) {
                    signal->app->deliver(*window, {WindowEvent::Kind::Unfocused});
                }
                return FALSE;
            }));

    // Size and place as the window system reports them; an event that changes neither is not
    // passed on.
    struct Geometry {
        App* app;
        std::string label;
        GdkRectangle last{0, 0, 0, 0};
    };
    g_signal_connect_data(
        gtk_window, "configure-event",
        G_CALLBACK((+[](GtkWidget*, GdkEventConfigure* event, Geometry* geometry) -> gboolean {
            auto window = geometry->app->window(geometry->label);
            if (!window) return FALSE;
            const GdkRectangle now{event->x, event->y, event->width, event->height};
            const GdkRectangle before = std::exchange(geometry->last, now);
            // Example: 1280 × 800 at (10, 20), then 1280 × 800 at (50, 20) delivers only Moved. A
            // repeat of the same rectangle delivers nothing.
            if (now.width != before.width || now.height != before.height) {
                geometry->app->deliver(*window, {WindowEvent::Kind::Resized});
            }
            if (now.x != before.x || now.y != before.y) {
                geometry->app->deliver(*window, {WindowEvent::Kind::Moved});
            }
            return FALSE;
        })),
        new Geometry{this, config.label, {}},
        [](gpointer data, GClosure*) { delete static_cast<Geometry*>(data); }, GConnectFlags(0));
    connect(GTK_WIDGET(gtk_window), "notify::scale-factor",
            G_CALLBACK(+[](GtkWidget*, GParamSpec*, Signal* signal) {
                if (auto window = signal->app->window(signal->label)) {
                    signal->app->deliver(*window, {WindowEvent::Kind::ScaleFactorChanged});
                }
            }));

    // The desktop's theme belongs to the screen; the handlers go with the window, which holds
    // the same app-and-label pair as the handlers above.
    g_object_set_data_full(G_OBJECT(gtk_window), "shell-window", new Signal{this, config.label},
                           [](gpointer data) { delete static_cast<Signal*>(data); });
    GtkSettings* settings = gtk_settings_get_for_screen(gtk_window_get_screen(gtk_window));
    for (const char* property :
         {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"}) {
        // With g_signal_connect_object the window is passed as the handler's argument, and the
        // handler is disconnected when the window object goes. Each window adds its own pair of
        // handlers to the shared settings.
        g_signal_connect_object(
            settings, property, G_CALLBACK(+[](GtkSettings*, GParamSpec*, GObject* gtk_window) {
                auto* signal = static_cast<Signal*>(g_object_get_data(gtk_window, "shell-window"));
                if (signal == nullptr) return;
                if (auto window = signal->app->window(signal->label)) {
                    signal->app->deliver(*window, {WindowEvent::Kind::ThemeChanged});
                }
            }),
            gtk_window, GConnectFlags(0));
    }

    // File drops are taken from the web view only when the window asks for drag and drop. The
    // callback also finds the window again by label.
    if (config.drag_drop) {
        take_file_drops(web_view, [this, label = config.label](
                                      std::vector<std::filesystem::path> paths, int x, int y) {
            if (auto window = this->window(label)) {
                deliver(*window, {WindowEvent::Kind::DragDrop, std::move(paths), x, y});
            }
        });
    }
}

Result<std::shared_ptr<Window>> App::create_window(const WindowConfig& config) {
    // A duplicate label is refused before any GTK object is made, so a failed call leaves nothing
    // to clean up.
    if (windows_.contains(config.label)) {
        return Error{fmt::format("a window with label `{}` already exists", config.label)};
    }
    GtkWindow* gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    apply_flags(gtk_window, config);
    apply_geometry(gtk_window, config);
    apply_icon(gtk_window, context_.config.icon);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitWebView* web_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                     "user-content-manager", content, nullptr));
    // The web view now holds the content manager, so the local reference is dropped. The hooks
    // below still receive the pointer.
    g_object_unref(content);

    route_new_window_requests(web_view);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Every window gets its own accelerator group and menu bar, built from the same menu_. All of
    // them report to dispatch_menu_event.
    if (menu_) {
        GtkAccelGroup* accelerators = gtk_accel_group_new();
        gtk_window_add_accel_group(gtk_window, accelerators);
        GtkWidget* bar = build_menu_bar(
            *menu_, accelerators, [this](const MenuEvent& event) { dispatch_menu_event(event); });
        g_object_unref(accelerators);
        gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);
    }
    // Packed from the end with expand and fill, so the web view takes all the space below the menu
    // bar.
    gtk_box_pack_end(GTK_BOX(column), GTK_WIDGET(web_view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(gtk_window), column);

    std::shared_ptr<Window> window(new Window(*this, config.label, gtk_window, web_view));
    // Registered before the signals are connected and the hooks run, so that label lookups from
    // handlers and hooks already find the window.
    windows_.emplace(config.label, window);

    watch_window(gtk_window, web_view, config);

    // Hooks run before the first load, so schemes, page scripts and message channels are in place
    // for the first page.
    for (auto& hook : web_view_hooks_) hook(*this, *window, content);

    webkit_web_view_load_uri(web_view, first_address(config.url, kAppOrigin).c_str());
    // A hidden window is still created and loads its page, but it is not shown.
    if (config.visible) {
        gtk_widget_show_all(GTK_WIDGET(gtk_window));
        if (config.focus) gtk_window_present(gtk_window);
    }
    return window;
}

void App::deliver(Window& window, const WindowEvent& event) {
    if (window_event_) panic::guard([&] { window_event_(window, event); });
}

void App::window_destroyed(const std::string& label) {
    // extract makes a second destroy for the same label a no-op. alive_ is cleared before
    // Destroyed is delivered, so handlers see the window as gone.
    auto node = windows_.extract(label);
    if (node.empty()) return;
    std::shared_ptr<Window> window = std::move(node.mapped());
    window->alive_ = false;
    deliver(*window, {WindowEvent::Kind::Destroyed});
    // The loop is quit only when no windows remain and it is actually running.
    if (windows_.empty() && gtk_main_level() > 0) gtk_main_quit();
}

void App::run() {
    // The idle source runs once the loop starts, at high priority and only once (G_SOURCE_REMOVE).
    // Configured windows are created in list order, and a failure ends the process through panic.
    // setup runs only after every configured window exists.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* app = static_cast<App*>(data);
            panic::guard([app] {
                for (const auto& config : app->config().windows) {
                    auto created = app->create_window(config);
                    if (!created) panic::panic("Failed to setup app: " + created.error());
                }
                if (app->setup_) app->setup_(*app);
            });
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    // The loop ends when the last window is gone; nothing else is torn down.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace shell
