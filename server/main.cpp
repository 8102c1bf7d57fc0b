// korvi-server: the notes server. Serves the Korvi front end and its API over HTTP on the
// loopback addresses, at the port the desktop shell chose.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/settings.hpp"
#include "http/http_server.hpp"
#include "http/static_site.hpp"

namespace {

[[noreturn]] void fail(int status, const std::string& reason) {
    std::fprintf(stderr, "korvi-server: cannot start: %s\n", reason.c_str());
    std::exit(status);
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

}  // namespace

int main() {
    auto read = korvi_server::read_settings([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    });
    if (auto* reason = std::get_if<std::string>(&read)) fail(2, *reason);
    const auto& settings = std::get<korvi_server::Settings>(read);

    korvi_server::ServerOptions options;
    options.port = settings.port;
    auto started = korvi_server::HttpServer::start(options);
    if (auto* reason = std::get_if<std::string>(&started)) fail(1, *reason);
    auto& server = *std::get<std::unique_ptr<korvi_server::HttpServer>>(started);
    if (!server.serves_ipv6()) {
        std::fprintf(stderr, "korvi-server: serving on 127.0.0.1 only: %s\n",
                     server.ipv6_note().c_str());
    }

    server.router().reserve("/api/*rest");
    korvi_server::add_front_end_routes(server, served_folder(settings.dist_path));

    std::printf("korvi-server: serving %s at http://localhost:%u\n", settings.dist_path.c_str(),
                static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
