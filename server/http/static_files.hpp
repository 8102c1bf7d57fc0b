// Mapping a request path onto a file below the served folder, never outside it.
#pragma once

#include <filesystem>
#include <string_view>
#include <variant>

namespace korvi_server {

// The refusals, as HTTP status codes.
enum class Refusal { BadRequest = 400, Forbidden = 403, NotFound = 404 };

// root must be canonical (symbolic links resolved). The path is the request's, still
// percent-encoded. ".." segments, encoded "/" and NUL, and files whose real location is outside
// root are refused; a folder gives its index.html.
std::variant<std::filesystem::path, Refusal> resolve_request_path(const std::filesystem::path& root,
                                                                  std::string_view encoded_path);

// The Content-Type for a file name; application/octet-stream when the extension is unknown.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace korvi_server
