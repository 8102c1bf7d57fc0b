// The front end's files, and the headers a served file carries.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "http/file_sender.hpp"

namespace korvi_server {

class HttpServer;

// The application's pages run only their own scripts and styles. The desktop's page bridge
// fetches ipc://localhost/...; previews show images from the server, data: and blob: addresses.
inline constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "font-src 'self'; connect-src 'self' ipc:; manifest-src 'self'; worker-src 'self'; "
    "media-src 'self'; frame-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// A file of the notes folder runs nothing with the application's rights (an HTML or SVG
// attachment opened directly).
FileOptions raw_file_options(const std::filesystem::path& file);

// GET and HEAD of every path no other route takes: the files of `root` (canonical), the index
// page for a folder. Without a root, every such path is 404.
void add_front_end_routes(HttpServer& server, std::optional<std::filesystem::path> root);

}  // namespace korvi_server
