/*
 * Routes the window facility's commands. handle looks a command up among the per-window queries or
 * the display-wide ones and parses its arguments. It answers either from display_query or from the
 * query run on the target window's GtkWindow. describe and all_monitors turn GDK monitors into
 * MonitorInfo for window_geometry to convert into physical JSON. page_script gives pages the
 * drag-region script that invokes start_dragging and internal_toggle_maximize; initialize must run
 * before handle, which uses the stored App.
 */
#include "shell/window_plugin.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "shell/app.hpp"
#include "shell/command_args.hpp"
#include "shell/window_geometry.hpp"

namespace shell {

namespace {

using nlohmann::json;

// Runs in each page. A primary-button press on an element whose data-bridge-drag-region attribute
// is present and not "false" is consumed: the first click starts a move-drag and the second
// (event.detail 2) toggles maximize. Only the pressed element itself is checked, not its
// ancestors, and a rejected call is only logged.
constexpr const char* kDragRegionScript = R"JS((function () {
  document.addEventListener('mousedown', function (event) {
    var element = event.target;
    if (!element || typeof element.getAttribute !== 'function') return;
    var region = element.getAttribute('data-bridge-drag-region');
    if (region === null || region === 'false') return;
    if (event.button !== 0) return;
    if (event.detail !== 1 && event.detail !== 2) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    var command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                                     : 'plugin:window|start_dragging';
    var pending = window.__BRIDGE_INTERNALS__.invoke(command);
    if (pending && typeof pending.catch === 'function') {
      pending.catch(function (error) { console.warn(command + ' failed:', error); });
    }
  });
})();
)JS";

// index must be the monitor's position in the display's list, since the plug name is looked up by
// index on the screen. The name falls back to the model string and stays empty when neither
// exists.
MonitorInfo describe(GdkMonitor* monitor, int index) {
    MonitorInfo info;
    GdkRectangle rect;
    gdk_monitor_get_geometry(monitor, &rect);
    info.geometry = {rect.x, rect.y, rect.width, rect.height};
    gdk_monitor_get_workarea(monitor, &rect);
    info.work_area = {rect.x, rect.y, rect.width, rect.height};
    info.scale = gdk_monitor_get_scale_factor(monitor);
    // The connector name ("HDMI-1") names a monitor best; GDK 3 offers it only through the screen.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkScreen* screen = gdk_display_get_default_screen(gdk_monitor_get_display(monitor));
    gchar* plug = gdk_screen_get_monitor_plug_name(screen, index);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (plug != nullptr) {
        info.name = plug;
        // GDK returns a newly allocated string, so it is copied into the optional and then freed.
        g_free(plug);
    } else if (const char* model = gdk_monitor_get_model(monitor)) {
        info.name = model;
    }
    return info;
}

int index_of(GdkDisplay* display, GdkMonitor* wanted) {
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        if (gdk_display_get_monitor(display, i) == wanted) return i;
    }
    // A monitor that is not found falls back to index 0, whose plug name is then used.
    return 0;
}

json monitor_or_null(GdkDisplay* display, GdkMonitor* monitor) {
    if (monitor == nullptr) return nullptr;
    return monitor_json(describe(monitor, index_of(display, monitor)));
}

std::vector<MonitorInfo> all_monitors(GdkDisplay* display) {
    std::vector<MonitorInfo> monitors;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        monitors.push_back(describe(gdk_display_get_monitor(display, i), i));
    }
    return monitors;
}

GdkDisplay* display() {
    return gdk_display_get_default();
}

GdkDevice* pointer_device() {
    GdkSeat* seat = gdk_display_get_default_seat(display());
    return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

GdkWindowState window_state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // Before the window is realized it has no GdkWindow; a zero state then reads as no flag set.
    return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

int scale_of(GtkWindow* window) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

// A command about one window, answered synchronously.
using WindowQuery = std::function<Result<json>(GtkWindow*)>;

json inner_position(GtkWindow* window) {
    int x = 0;
    int y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        // gdk_window_get_origin gives the client area's top-left on screen, without the frame; an
        // unrealized window falls back to GTK's own position.
        gdk_window_get_origin(gdk, &x, &y);
    } else {
        gtk_window_get_position(window, &x, &y);
    }
    return physical_position(x, y, scale_of(window));
}

json inner_size(GtkWindow* window) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    return physical_size(width, height, scale_of(window));
}

GdkRectangle frame(GtkWindow* window) {
    GdkRectangle rect{};
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        // Frame extents include the window manager's decorations, which is what makes outer differ
        // from inner.
        gdk_window_get_frame_extents(gdk, &rect);
    } else {
        gtk_window_get_position(window, &rect.x, &rect.y);
        gtk_window_get_size(window, &rect.width, &rect.height);
    }
    return rect;
}

Result<json> start_dragging(GtkWindow* window) {
    // An unrealized window has no GdkWindow to move, so this is an error, unlike the missing
    // pointer below.
    if (!gtk_widget_get_realized(GTK_WIDGET(window))) {
        return Error{"cannot start dragging a window that is not shown"};
    }
    // Without a pointer there is nothing to drag with; the call still succeeds.
    GdkDevice* pointer = pointer_device();
    if (pointer == nullptr) return json(nullptr);
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The pointer's screen position serves as the root coordinates the move starts from.
    gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return json(nullptr);
}

Result<json> toggle_maximize(GtkWindow* window) {
    if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
    } else {
        gtk_window_maximize(window);
    }
    return json(nullptr);
}

json theme(GtkWindow* window) {
    GtkSettings* settings = gtk_settings_get_for_screen(gtk_window_get_screen(window));
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    // Both properties are read in one call; the theme name arrives as a copy that is freed below.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    const char* override_name = std::getenv("GTK_THEME");
    // e.g. prefer-dark off, theme "Adwaita" and GTK_THEME "Adwaita:dark" give "dark"; an unset
    // variable becomes empty, so the configured name is used.
    json answer = theme_from(prefer_dark != FALSE, name != nullptr ? name : "",
                             override_name != nullptr ? override_name : "");
    g_free(name);
    return answer;
}

json flag(bool value) {
    return value;
}

const std::map<std::string, WindowQuery, std::less<>>& window_queries() {
    // Built once on first use; std::less<> allows lookups by any string-like key without building
    // a std::string.
    static const std::map<std::string, WindowQuery, std::less<>> queries{
        {"current_monitor",
         [](GtkWindow* w) -> Result<json> {
             GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
             // An unrealized window is on no monitor yet, so the answer is null.
             if (gdk == nullptr) return json(nullptr);
             return monitor_or_null(display(), gdk_display_get_monitor_at_window(display(), gdk));
         }},
        {"inner_position", [](GtkWindow* w) -> Result<json> { return inner_position(w); }},
        {"inner_size", [](GtkWindow* w) -> Result<json> { return inner_size(w); }},
        {"outer_position",
         [](GtkWindow* w) -> Result<json> {
             GdkRectangle r = frame(w);
             return physical_position(r.x, r.y, scale_of(w));
         }},
        {"outer_size",
         [](GtkWindow* w) -> Result<json> {
             GdkRectangle r = frame(w);
             return physical_size(r.width, r.height, scale_of(w));
         }},
        {"internal_toggle_maximize", toggle_maximize},
        {"start_dragging", start_dragging},
        {"is_always_on_top",
         [](GtkWindow* w) -> Result<json> {
             // The masked state bit is nonzero when set; flag takes bool, so it becomes true or
             // false.
             return flag(window_state(w) & GDK_WINDOW_STATE_ABOVE);
         }},
        {"is_closable",
         [](GtkWindow* w) -> Result<json> { return flag(gtk_window_get_deletable(w)); }},
        {"is_decorated",
         [](GtkWindow* w) -> Result<json> { return flag(gtk_window_get_decorated(w)); }},
        {"is_enabled",
         [](GtkWindow* w) -> Result<json> {
             return flag(gtk_widget_get_sensitive(GTK_WIDGET(w)));
         }},
        {"is_focused", [](GtkWindow* w) -> Result<json> { return flag(gtk_window_is_active(w)); }},
        {"is_fullscreen",
         [](GtkWindow* w) -> Result<json> {
             return flag(window_state(w) & GDK_WINDOW_STATE_FULLSCREEN);
         }},
        // GTK has no separate maximize switch: a window that can be resized can be maximized, and
        // every window can be minimized.
        {"is_maximizable",
         [](GtkWindow* w) -> Result<json> { return flag(gtk_window_get_resizable(w)); }},
        {"is_minimizable", [](GtkWindow*) -> Result<json> { return flag(true); }},
        {"is_maximized",
         [](GtkWindow* w) -> Result<json> { return flag(gtk_window_is_maximized(w)); }},
        {"is_minimized",
         [](GtkWindow* w) -> Result<json> {
             return flag(window_state(w) & GDK_WINDOW_STATE_ICONIFIED);
         }},
        {"is_resizable",
         [](GtkWindow* w) -> Result<json> { return flag(gtk_window_get_resizable(w)); }},
        {"is_visible",
         [](GtkWindow* w) -> Result<json> { return flag(gtk_widget_get_visible(GTK_WIDGET(w))); }},
        {"scale_factor",
         [](GtkWindow* w) -> Result<json> { return json(static_cast<double>(scale_of(w))); }},
        {"theme", [](GtkWindow* w) -> Result<json> { return theme(w); }},
        {"title",
         [](GtkWindow* w) -> Result<json> {
             const char* title = gtk_window_get_title(w);
             return json(title != nullptr ? title : "");
         }},
    };
    return queries;
}

// Commands that concern the display rather than one window.
Result<json> display_query(App& app, std::string_view command, const CommandArgs& args) {
    if (command == "get_all_windows") {
        json labels = json::array();
        // Only the labels are listed.
        for (const auto& window : app.windows()) labels.push_back(window->label());
        return labels;
    }
    if (command == "available_monitors") {
        json monitors = json::array();
        for (const auto& monitor : all_monitors(display()))
            monitors.push_back(monitor_json(monitor));
        return monitors;
    }
    if (command == "primary_monitor") {
        // Many X servers mark no monitor as primary; the first one then stands in.
        GdkMonitor* primary = gdk_display_get_primary_monitor(display());
        // With no monitor at all, primary stays null and so does the answer.
        if (primary == nullptr && gdk_display_get_n_monitors(display()) > 0) {
            primary = gdk_display_get_monitor(display(), 0);
        }
        return monitor_or_null(display(), primary);
    }
    if (command == "monitor_from_point") {
        // x and y are physical coordinates, matched by monitor_at against each monitor's scaled
        // area; a failed argument lookup answers with its error.
        auto x = args.number("x");
        if (!x) return Error{x.error()};
        auto y = args.number("y");
        if (!y) return Error{y.error()};
        auto monitors = all_monitors(display());
        const MonitorInfo* found = monitor_at(monitors, *x, *y);
        return found != nullptr ? monitor_json(*found) : json(nullptr);
    }
    // cursor_position
    GdkDevice* pointer = pointer_device();
    if (pointer == nullptr) return Error{"no pointer device on this display"};
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    // GDK's position is logical, so it is scaled by the factor of the monitor under it. e.g.
    // (100.5, 40) on a scale-2 monitor gives (201, 80); with no monitor there, the factor is 1.
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_point(display(), static_cast<int>(x), static_cast<int>(y));
    const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
    return json{{"x", x * scale}, {"y", y * scale}};
}

bool is_display_query(std::string_view command) {
    // Must stay in step with the commands display_query tests for, because any other name reaching
    // it is answered as cursor_position.
    return command == "get_all_windows" || command == "available_monitors" ||
           command == "primary_monitor" || command == "monitor_from_point" ||
           command == "cursor_position";
}

}  // namespace

Status WindowPlugin::initialize(App& app) {
    app_ = &app;
    return success();
}

std::string WindowPlugin::page_script() const {
    return kDragRegionScript;
}

bool WindowPlugin::handle(Invocation& invocation) {
    const auto& queries = window_queries();
    auto query = queries.find(invocation.command);
    const bool display_wide = is_display_query(invocation.command);
    // A command of neither kind is reported as not handled.
    if (query == queries.end() && !display_wide) return false;

    auto args = CommandArgs::of(invocation);
    if (!args) {
        // Bad arguments are rejected before any window is looked up.
        invocation.reject(args.error());
        return true;
    }
    Result<json> answer = json(nullptr);
    if (display_wide) {
        answer = display_query(*app_, invocation.command, *args);
    } else if (auto window = target_window(*app_, invocation, *args); !window) {
        answer = Error{window.error()};
    } else {
        // Reached only when the command is not display-wide, so the check above guarantees that
        // query points at an entry.
        answer = query->second((*window)->gtk_window());
    }
    invocation.answer(std::move(answer));
    return true;
}

}  // namespace shell
