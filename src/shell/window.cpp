/*
 * Holds one GTK window and its web view for the App, which alone constructs it. The constructor
 * takes a reference on both objects. The destructor gives them back on the main thread, so the
 * last holder may let go from any thread. evaluate_script, is_focused and start_dragging check
 * alive_ and fail once it is cleared.
 */
#include "shell/window.hpp"

#include "shell/main_thread.hpp"

namespace shell {

std::string first_address(std::string_view configured_url, std::string_view app_origin) {
    // Anything containing "://" is taken as absolute and returned unchanged; an empty name or
    // index.html means the origin itself.
    if (configured_url.find("://") != std::string_view::npos) return std::string(configured_url);
    if (configured_url == "index.html" || configured_url.empty()) return std::string(app_origin);
    std::string address(app_origin);
    address += '/';
    // One leading slash is dropped so the join never doubles it: "/about" and "about" both give
    // app_origin + "/about".
    address += configured_url.starts_with('/') ? configured_url.substr(1) : configured_url;
    return address;
}

Window::Window(App& app, std::string label, GtkWindow* window, WebKitWebView* web_view)
    : app_(app), label_(std::move(label)), window_(window), web_view_(web_view) {
    g_object_ref(window_);
    g_object_ref(web_view_);
}

Window::~Window() {
    GtkWindow* window = window_;
    WebKitWebView* web_view = web_view_;
    // The pointers are copied into the lambda because it may run after this object is gone. The
    // web view is released before the window that holds it.
    auto release = [window, web_view] {
        g_object_unref(web_view);
        g_object_unref(window);
    };
    if (on_main_thread()) {
        release();
    } else {
        invoke_on_main(release);
    }
}

void Window::evaluate_script(const std::string& script, std::function<void(Status)> done) {
    if (!alive_) {
        if (done) done(Error{"the window has been destroyed"});
        return;
    }
    // Ownership of the heap copy passes to the completion handler, which frees it through
    // unique_ptr; done may be empty, and the handler checks that before calling.
    auto* callback = new std::function<void(Status)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Status)>> done(
                static_cast<std::function<void(Status)>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            Status status = success();
            // The script's value is discarded; only whether evaluation raised an error is
            // reported.
            if (value != nullptr) g_object_unref(value);
            if (error != nullptr) {
                status = Error{error->message};
                g_error_free(error);
            }
            if (*done) (*done)(status);
        },
        callback);
}

Result<bool> Window::is_focused() const {
    if (!alive_) return Error{"the window has been destroyed"};
    return gtk_window_is_active(window_) != FALSE;
}

Status Window::start_dragging() {
    if (!alive_) return Error{"runtime error: failed to send message to the webview"};
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return success();
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return success();
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return success();
}

std::string Window::url() const {
    const char* uri = webkit_web_view_get_uri(web_view_);
    return uri != nullptr ? uri : "";
}

}  // namespace shell
