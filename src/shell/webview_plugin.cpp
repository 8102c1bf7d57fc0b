/*
 * Answers the webview facility's commands. handle filters the four command names and parses the
 * arguments; run then either lists every window's web view or resolves the target window and reads
 * its web view from GTK. initialize must run first, since handle dereferences the stored App
 * pointer.
 */
#include "shell/webview_plugin.hpp"

#include "shell/app.hpp"
#include "shell/command_args.hpp"
#include "shell/window_geometry.hpp"

namespace shell {

namespace {

using nlohmann::json;

// Opens the inspector, enabling the developer extras it needs, or closes it when it is shown.
json toggle_devtools(WebKitWebView* web_view) {
    WebKitSettings* settings = webkit_web_view_get_settings(web_view);
    if (!webkit_settings_get_enable_developer_extras(settings)) {
        webkit_settings_set_enable_developer_extras(settings, TRUE);
    }
    // The inspector counts as shown while it owns a web view of its own, so that decides between
    // closing and showing.
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(web_view);
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
        webkit_web_inspector_close(inspector);
    } else {
        webkit_web_inspector_show(inspector);
    }
    return nullptr;
}

Result<json> run(App& app, const Invocation& invocation, const CommandArgs& args) {
    if (invocation.command == "get_all_webviews") {
        json all = json::array();
        for (const auto& window : app.windows()) {
            // Each window holds one web view, so the web view's label and its window's label are
            // the same string.
            all.push_back({{"label", window->label()}, {"windowLabel", window->label()}});
        }
        return all;
    }
    auto window = target_window(app, invocation, args);
    if (!window) return Error{window.error()};
    GtkWidget* view = GTK_WIDGET((*window)->web_view());
    // GTK allocations and translated coordinates are logical pixels; scale turns them into
    // physical ones.
    const int scale = gtk_widget_get_scale_factor(view);
    if (invocation.command == "internal_toggle_devtools") {
        return toggle_devtools((*window)->web_view());
    }
    if (invocation.command == "webview_size") {
        GtkAllocation allocation;
        gtk_widget_get_allocation(view, &allocation);
        return physical_size(allocation.width, allocation.height, scale);
    }
    // webview_position: the web view's top-left corner inside its window.
    int x = 0;
    int y = 0;
    // Translation fails when the widgets share no ancestor or are not realized; the answer is then
    // the origin.
    if (!gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), 0, 0, &x, &y)) {
        x = 0;
        y = 0;
    }
    return physical_position(x, y, scale);
}

}  // namespace

Status WebviewPlugin::initialize(App& app) {
    app_ = &app;
    return success();
}

bool WebviewPlugin::handle(Invocation& invocation) {
    const std::string& command = invocation.command;
    if (command != "get_all_webviews" && command != "internal_toggle_devtools" &&
        command != "webview_position" && command != "webview_size") {
        return false;
    }
    auto args = CommandArgs::of(invocation);
    Result<json> answer = args ? run(*app_, invocation, *args) : Error{args.error()};
    invocation.answer(std::move(answer));
    return true;
}

}  // namespace shell
