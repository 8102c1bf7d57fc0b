// Answering with a file's bytes, read in pieces off the main loop and sent as they are read, so
// that a large file is never held in memory whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/exchange.hpp"

namespace korvi_server {

class HttpServer;

struct FileOptions {
    std::string content_type = "application/octet-stream";
    std::string cache_control = "no-cache";
    std::vector<std::pair<std::string, std::string>> headers;
};

// What of the request decides the answer.
struct FileRequest {
    bool head = false;
    std::optional<std::string> if_none_match;
    static FileRequest of(const Request& request);
};

// A validator that changes whenever the file is replaced or written: "<16 hex digits>".
std::string file_etag(std::uint64_t size, std::int64_t modified_usec, std::uint64_t inode);
// If-None-Match names the tag (or is "*"); weak forms compare equal.
bool etag_matches(std::string_view if_none_match, std::string_view etag);

// 200 with the file (Content-Length, ETag), 304 when If-None-Match names it, 404 not-found when
// it cannot be opened. A file that shrinks while it is sent ends the connection (the length was
// promised).
void send_file(HttpServer& server, Reply reply, FileRequest request, std::filesystem::path file,
               FileOptions options);
inline void send_file(Exchange& exchange, std::filesystem::path file, FileOptions options) {
    send_file(exchange.server(), exchange.defer(), FileRequest::of(exchange.request()),
              std::move(file), std::move(options));
}

}  // namespace korvi_server
