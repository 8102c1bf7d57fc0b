#include "shell/new_window_requests.hpp"

#include <gio/gio.h>

#include <regex>
#include <string>

namespace shell {

bool opens_in_browser(std::string_view address) {
    // The shell facility's check for links, limited to web addresses.
    static const std::regex kWebAddress(R"(^(https?://\w+).+)");
    return std::regex_search(address.begin(), address.end(), kWebAddress);
}

namespace {

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri == nullptr || !opens_in_browser(uri)) return nullptr;
    // Best effort: without a default browser nothing opens.
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    return nullptr;
}

}  // namespace

void route_new_window_requests(WebKitWebView* web_view) {
    g_signal_connect(web_view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace shell
