/*
 * Runs a libsoup server on IPv4 loopback that records each request's body as JSON and its content
 * type, then answers with the status in the public field `status`, optionally after `delay`.
 * Handlers only run while the default main context is iterated, which spin_until does from the
 * test's own thread. The fields received, content_types and answered are appended or counted by
 * the handler, so tests read them after spinning.
 */
#include "report_service.hpp"

#include <stdexcept>
#include <thread>

namespace korvi_server::testing {

// Uses a non-blocking iteration and sleeps 5 ms only when nothing was dispatched. A condition that
// already holds returns true even with a zero limit.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

// Port 0 lets the system choose; the real port is read back from the server's first URI.
ReportService::ReportService(unsigned port) {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, handle, this, nullptr);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    g_object_unref(loopback);
    bool listening =
        soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(address);
    // A failed listen throws, so a constructed object is always listening.
    if (!listening) {
        std::string why = error->message;
        g_error_free(error);
        throw std::runtime_error("the stand-in report service cannot listen: " + why);
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

ReportService::~ReportService() {
    stop();
    // Let paused answers and closing connections finish before the server goes.
    spin_until([] { return false; }, std::chrono::milliseconds(50));
    g_object_unref(server_);
}

std::string ReportService::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/reports";
}

void ReportService::stop() {
    soup_server_disconnect(server_);
}

void ReportService::handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                           gpointer data) {
    auto* self = static_cast<ReportService*>(data);
    // Where redirects lead: a place that takes anything, so that following one looks like success.
    if (std::string(g_uri_get_path(soup_server_message_get_uri(message))) == "/elsewhere") {
        soup_server_message_set_status(message, 200, nullptr);
        return;
    }
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    // Parsing without exceptions stores a discarded value for a body that is not JSON.
    self->received.push_back(nlohmann::json::parse(
        std::string(body->data, static_cast<size_t>(body->length)), nullptr, false));
    const char* type = soup_message_headers_get_content_type(
        soup_server_message_get_request_headers(message), nullptr);
    self->content_types.push_back(type != nullptr ? type : "");
    // The status is captured now, so changing it while an answer is paused does not affect that
    // answer.
    const int status = self->status;
    auto answer = [self, message, status] {
        soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
        if (status >= 300 && status < 400) {
            soup_message_headers_replace(soup_server_message_get_response_headers(message),
                                         "Location", "/elsewhere");
        }
        // answered grows only when the status is set, so with a delay it lags behind received.
        ++self->answered;
    };
    if (self->delay.count() == 0) return answer();
    // The pause and the extra reference keep the message alive until the timeout answers it. GLib
    // owns `later` and deletes it through the destroy notify.
    soup_server_message_pause(message);
    g_object_ref(message);
    auto* later = new std::function<void()>([answer, message] {
        answer();
        soup_server_message_unpause(message);
        g_object_unref(message);
    });
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(self->delay.count()),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Runs once, so the closure is freed right after answering.
            return G_SOURCE_REMOVE;
        },
        later, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace korvi_server::testing
