/*
 * Connects the asset responder to WebKit. serve_assets stores the table pointer on the web context
 * and registers the scheme only on the first call. on_request reads the pointer back for each
 * request, so a replaced table applies to later requests. Each web view's origin is computed once
 * and cached on the view, and finish turns an AssetResponse into a WebKit scheme response.
 */
#include "shell/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "shell/app.hpp"
#include "shell/asset_response.hpp"
#include "shell/web_origin.hpp"

namespace shell {

namespace {

constexpr const char* kTableKey = "shell-asset-table";
constexpr const char* kOriginKey = "shell-asset-origin";

// This empty table stands in for a null one, so every request gets a table; every lookup then
// misses and the answer is a 500.
const AssetTable kNoAssets{};

// A web view's origin is fixed the first time it uses the scheme, which for a window opened on
// the scheme is the load of its first address; the page may move elsewhere later.
std::string origin_of(WebKitWebView* web_view) {
    // A request with no web view is answered with the text "null" as its origin.
    if (web_view == nullptr) return "null";
    if (auto* fixed = static_cast<const char*>(g_object_get_data(G_OBJECT(web_view), kOriginKey))) {
        return fixed;
    }
    const char* address = webkit_web_view_get_uri(web_view);
    std::string origin = web_origin(address != nullptr ? address : "");
    // The cached copy belongs to the web view and is released with g_free when the data is
    // replaced or the view is finalised.
    g_object_set_data_full(G_OBJECT(web_view), kOriginKey, g_strdup(origin.c_str()), g_free);
    return origin;
}

void finish(WebKitURISchemeRequest* request, AssetResponse response) {
    // The body is moved to the heap and owned by the GBytes, whose free function deletes the
    // vector with the last reference. The bytes are not copied and stay valid while the stream is
    // read.
    auto* body = new std::vector<std::uint8_t>(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    // The content type is set on the response directly; the same header is also sent in the header
    // list below.
    if (const std::string* type = response.header("Content-Type")) {
        webkit_uri_scheme_response_set_content_type(answer, type->c_str());
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    // These calls drop the references this function created, once the request has been finished
    // with the response.
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer context) {
    const auto* table =
        static_cast<const AssetTable*>(g_object_get_data(G_OBJECT(context), kTableKey));
    const char* address = webkit_uri_scheme_request_get_uri(request);
    finish(request, respond_with_asset(address != nullptr ? address : "",
                                       origin_of(webkit_uri_scheme_request_get_web_view(request)),
                                       table != nullptr ? *table : kNoAssets, kAppOrigin));
}

}  // namespace

void serve_assets(WebKitWebContext* context, const AssetTable* table) {
    // The check is made before the table is set, so a second call replaces the table but does not
    // register the scheme again.
    const bool registered = g_object_get_data(G_OBJECT(context), kTableKey) != nullptr;
    // The const_cast is there only because g_object_set_data takes a non-const pointer; on_request
    // reads the table back as const.
    g_object_set_data(G_OBJECT(context), kTableKey,
                      const_cast<AssetTable*>(table != nullptr ? table : &kNoAssets));
    if (registered) return;
    const std::string scheme(kAppScheme);
    // The context is passed as user data so the handler can find whatever table is stored on it at
    // request time.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, context, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell
