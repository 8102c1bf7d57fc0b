// korvi-server: serves the Korvi front-end files over HTTP on the loopback addresses, at the port
// the desktop shell chose.
#include <fmt/format.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/settings.hpp"
#include "http/static_files.hpp"

namespace {

using korvi_server::Refusal;

struct Site {
    std::optional<std::filesystem::path> root;  // canonical; none when DIST_PATH is unusable
};

[[noreturn]] void fail(int status, const std::string& reason) {
    std::fprintf(stderr, "korvi-server: cannot start: %s\n", reason.c_str());
    std::exit(status);
}

void refuse(SoupServerMessage* message, Refusal refusal) {
    const int status = static_cast<int>(refusal);
    std::string body = fmt::format("{} {}\n", status, soup_status_get_phrase(status));
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY,
                                     body.data(), body.size());
}

void serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    const Site& site = *static_cast<const Site*>(data);
    const char* method = soup_server_message_get_method(message);
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow",
                                     "GET, HEAD");
        soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return;
    }
    if (!site.root) return refuse(message, Refusal::NotFound);
    const char* path = g_uri_get_path(soup_server_message_get_uri(message));
    auto resolved = korvi_server::resolve_request_path(*site.root, path != nullptr ? path : "");
    if (auto* refusal = std::get_if<Refusal>(&resolved)) return refuse(message, *refusal);

    const auto& file = std::get<std::filesystem::path>(resolved);
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
        return refuse(message, Refusal::NotFound);
    }
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    std::string type(korvi_server::content_type_for(file));
    soup_server_message_set_response(message, type.c_str(), SOUP_MEMORY_TAKE, contents, length);
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Cache-Control",
                                 "no-cache");
}

std::optional<std::filesystem::path> served_folder(const std::string& dist) {
    if (dist.empty()) {
        std::fprintf(stderr, "korvi-server: DIST_PATH is empty; there are no files to serve\n");
        return std::nullopt;
    }
    std::error_code error;
    auto root = std::filesystem::canonical(dist, error);
    if (error || !std::filesystem::is_directory(root, error)) {
        std::fprintf(stderr,
                     "korvi-server: DIST_PATH %s is not a folder; there are no files to serve\n",
                     dist.c_str());
        return std::nullopt;
    }
    return root;
}

// 127.0.0.1 must be free; ::1 too, unless this machine has no IPv6 loopback.
void listen_on_loopback(SoupServer* server, std::uint16_t port) {
    GError* error = nullptr;
    if (!soup_server_listen_local(server, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        std::string reason =
            fmt::format("cannot listen on 127.0.0.1 port {}: {}", port, error->message);
        g_error_free(error);
        fail(1, reason);
    }
    if (!soup_server_listen_local(server, port, SOUP_SERVER_LISTEN_IPV6_ONLY, &error)) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)) {
            std::string reason =
                fmt::format("cannot listen on ::1 port {}: {}", port, error->message);
            g_error_free(error);
            fail(1, reason);
        }
        std::fprintf(stderr, "korvi-server: serving on 127.0.0.1 only: %s\n", error->message);
        g_error_free(error);
    }
}

}  // namespace

int main() {
    auto read = korvi_server::read_settings([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    });
    if (auto* reason = std::get_if<std::string>(&read)) fail(2, *reason);
    const auto& settings = std::get<korvi_server::Settings>(read);

    Site site{served_folder(settings.dist_path)};
    SoupServer* server = soup_server_new("server-header", "korvi-server ", nullptr);
    soup_server_add_handler(server, nullptr, serve, &site, nullptr);
    listen_on_loopback(server, settings.port);
    std::printf("korvi-server: serving %s at http://localhost:%u\n", settings.dist_path.c_str(),
                static_cast<unsigned>(settings.port));
    std::fflush(stdout);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
