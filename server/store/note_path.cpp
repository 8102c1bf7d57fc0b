/*
 * Implements the path rules of the notes folder as string functions: check_path validates a
 * relative path segment by segment, decode_route_path percent-decodes a route tail before checking
 * it, and the remaining helpers split, join, compare and rewrite paths. Refusals are Failure
 * values with the code bad-path or hidden-path, which callers pass on unchanged.
 */
#include "store/note_path.hpp"

#include <glib.h>

#include <fmt/format.h>

namespace korvi_server {

namespace {

Failure bad_path(std::string_view why) {
    return failure(Fault::BadRequest, "bad-path", fmt::format("That path is not usable: {}.", why));
}

// The value of one hex digit in either case; -1 marks anything else, which decode_route_path
// treats as a malformed escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Compares the last three bytes case-blind: "a.md" and "A.MD" match, "a.mdx" does not.
bool ends_with_md(std::string_view name) {
    if (name.size() < 3) return false;
    std::string_view ext = name.substr(name.size() - 3);
    return ext[0] == '.' && (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'd' || ext[2] == 'D');
}

}  // namespace

Outcome<std::string> check_path(std::string_view path) {
    if (path.empty()) return bad_path("it is empty");
    if (path.size() > kMaxPathBytes) {
        return bad_path(fmt::format("it is longer than {} bytes", kMaxPathBytes));
    }
    if (path.find('\0') != std::string_view::npos) return bad_path("it holds a NUL character");
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
        return bad_path("it is not UTF-8");
    }
    // Every 400 rule before the 403 one, so the answer does not depend on the segments' order.
    bool hidden = false;
    std::size_t start = 0;
    while (true) {
        // Splitting "a//b" gives an empty middle segment and "a/" an empty last one, both refused
        // below.
        std::size_t end = path.find('/', start);
        std::string_view segment = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment.empty())
            return bad_path("it has an empty segment (a leading, double or final /)");
        if (segment == "." || segment == "..") return bad_path("it has a . or .. segment");
        if (segment.size() > kMaxSegmentBytes) {
            return bad_path(fmt::format("a name is longer than {} bytes", kMaxSegmentBytes));
        }
        // A segment starting with '.' is hidden, so ".korvi" and ".git" are never reachable.
        if (segment.front() == '.') hidden = true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (hidden) {
        return failure(Fault::Forbidden, "hidden-path",
                       "Hidden files and folders (names starting with \".\") are not available.");
    }
    return std::string(path);
}

// Escapes are decoded byte by byte: "%41" becomes 'A', and "%2E%2E" becomes "..", which check_path
// then refuses; a '+' stays a '+'.
Outcome<std::string> decode_route_path(std::string_view encoded) {
    std::string decoded;
    decoded.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c != '%') {
            decoded.push_back(c);
            continue;
        }
        // Both digits must exist: for "a%4" at i = 1, i + 2 = 3 is not below the size 3, so it is
        // malformed.
        int high = i + 2 < encoded.size() ? hex_value(encoded[i + 1]) : -1;
        int low = i + 2 < encoded.size() ? hex_value(encoded[i + 2]) : -1;
        if (high < 0 || low < 0) return bad_path("it has a malformed %-escape");
        char byte = static_cast<char>(high * 16 + low);
        // An encoded slash is refused, so a single segment cannot become two after decoding.
        if (byte == '/') return bad_path("it has an encoded / (%2F)");
        if (byte == '\0') return bad_path("it holds a NUL character (%00)");
        decoded.push_back(byte);
        // Skips the two hex digits just used.
        i += 2;
    }
    return check_path(decoded);
}

Outcome<std::string> check_name(std::string_view name) {
    // check_path alone would accept "a/b" as two segments, so a slash is refused here first.
    if (name.find('/') != std::string_view::npos) return bad_path("a name cannot hold a /");
    return check_path(name);
}

bool is_note_path(std::string_view path) {
    return ends_with_md(name_of(path));
}

// "a/b/c.md" gives "c.md"; a path with no slash is its own name.
std::string_view name_of(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "a/b/c.md" gives "a/b"; a path with no slash gives "".
std::string_view folder_of(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string join_path(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined.append(folder).append("/").append(name);
    return joined;
}

std::string title_of(std::string_view note_path) {
    std::string_view name = name_of(note_path);
    if (ends_with_md(name)) name.remove_suffix(3);
    return std::string(name);
}

bool is_within(std::string_view path, std::string_view folder) {
    // An empty folder stands for the top of the notes folder, which holds every path.
    if (folder.empty()) return true;
    return path.size() >= folder.size() && path.substr(0, folder.size()) == folder &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// Replaces the `from` prefix: ("a/b/c.md", "a", "x") gives "x/b/c.md"; the path must lie within
// `from`.
std::string moved_path(std::string_view path, std::string_view from, std::string_view to) {
    std::string result(to);
    result.append(path.substr(from.size()));
    return result;
}

std::string with_suffix(std::string_view name, std::string_view suffix) {
    // The last dot splits the extension: ".bashrc" has its only dot at 0 and becomes ".bashrc 2".
    std::size_t dot = name.rfind('.');
    // A name without an extension, or one that starts with its only dot, takes the suffix at its
    // end.
    if (dot == std::string_view::npos || dot == 0) return fmt::format("{}{}", name, suffix);
    return fmt::format("{}{}{}", name.substr(0, dot), suffix, name.substr(dot));
}

std::string link_target(std::string_view relative_path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : relative_path) {
        // Bytes from 0x80 up are kept, so the UTF-8 letters of other scripts stay readable in the
        // link.
        bool keep = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                    c == '/';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            // Escaped with uppercase hex: a space becomes "%20" and "(" becomes "%28".
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace korvi_server
