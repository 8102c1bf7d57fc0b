/*
 * Maps a still percent-encoded request path to a regular file below a canonical root, and picks a
 * Content-Type from a file's extension. resolve_request_path decodes the path with GLib, then
 * rebuilds it one segment at a time under root, refusing any "..". real_location canonicalizes the
 * result, which resolves links, and checks that the real path stays inside root. A folder is
 * retried as its index.html, which is checked again the same way. Every failure comes back as the
 * Refusal alternative of the variant, never as an exception.
 */
#include "http/static_files.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <utility>

namespace korvi_server {

namespace {

// Compares the canonical strings byte by byte. The '/' appended to the prefix keeps a sibling such
// as /srv/site2 from passing as inside /srv/site, while root itself counts as inside.
bool inside(const std::filesystem::path& root, const std::filesystem::path& real) {
    const std::string& r = root.native();
    const std::string& p = real.native();
    if (p == r) return true;
    std::string prefix = r.ends_with('/') ? r : r + '/';
    return p.starts_with(prefix);
}

// The real location of a path below root, or the reason it cannot be served.
std::variant<std::filesystem::path, Refusal> real_location(const std::filesystem::path& root,
                                                           const std::filesystem::path& path) {
    std::error_code error;
    // canonical fails when the file or any component cannot be resolved, so every error reads as
    // NotFound. Links are resolved before the containment test, so a link leading out of root is
    // Forbidden.
    auto real = std::filesystem::canonical(path, error);
    if (error) return Refusal::NotFound;
    if (!inside(root, real)) return Refusal::Forbidden;
    return real;
}

}  // namespace

std::variant<std::filesystem::path, Refusal> resolve_request_path(const std::filesystem::path& root,
                                                                  std::string_view encoded_path) {
    if (!encoded_path.starts_with('/')) return Refusal::BadRequest;
    // NULL for malformed escapes, an encoded NUL, or an encoded "/".
    std::string encoded(encoded_path);
    gchar* decoded = g_uri_unescape_string(encoded.c_str(), "/");
    if (decoded == nullptr) return Refusal::BadRequest;
    // The GLib buffer is copied, then released with g_free, since GLib allocated it.
    std::string path(decoded);
    g_free(decoded);

    std::filesystem::path file = root;
    size_t start = 0;
    // Using <= visits the last segment even when it is empty. For example "/a//./b/" gives "",
    // "a", "", ".", "b", "" and yields root/a/b. A ".." is refused outright, even where it would
    // stay inside root.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string_view segment(path.data() + start, end - start);
        if (segment == "..") return Refusal::Forbidden;
        if (!segment.empty() && segment != ".") file /= segment;
        start = end + 1;
    }

    auto real = real_location(root, file);
    if (std::holds_alternative<Refusal>(real)) return real;
    std::error_code error;
    // The index.html is resolved and checked again because it may itself be a link out of root. A
    // folder without one fails canonical and gives NotFound.
    if (std::filesystem::is_directory(std::get<std::filesystem::path>(real), error)) {
        real = real_location(root, std::get<std::filesystem::path>(real) / "index.html");
        if (std::holds_alternative<Refusal>(real)) return real;
    }
    // Sockets, devices and other non-regular files are reported as NotFound rather than served.
    if (!std::filesystem::is_regular_file(std::get<std::filesystem::path>(real), error)) {
        return Refusal::NotFound;
    }
    return real;
}

std::string_view content_type_for(const std::filesystem::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "application/xml"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
    }};
    // extension() keeps the dot and takes only the last one ("a.tar.gz" gives ".gz"). It is
    // lowercased in ASCII, so "LOGO.PNG" matches ".png". A name without an extension gives an
    // empty string and falls through to the default.
    std::string extension = file.extension().string();
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    for (const auto& [known, type] : kTypes) {
        if (extension == known) return type;
    }
    return "application/octet-stream";
}

}  // namespace korvi_server
