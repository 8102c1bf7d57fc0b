// What becomes of a page's request for a new browsing context (window.open, target="_blank"): a
// web address opens in the user's default browser; no web view is ever made for it.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace shell {

// http and https addresses that pass the shell facility's link check.
bool opens_in_browser(std::string_view address);

// Answers the web view's new-window requests: addresses that open in the browser are handed to
// the desktop's default handler; every other request opens nothing.
void route_new_window_requests(WebKitWebView* web_view);

}  // namespace shell
