/*
 * Guesses a resource's media type from its first bytes and falls back to the file extension.
 * sniff_content_type tries the fixed signature table first, then the container formats whose mark
 * depends on several fields, then leading HTML or XML markup, and the first match wins.
 * content_type skips sniffing for SVG paths. When nothing is sniffed, it looks up the text after
 * the last dot in the extension table and ends at text/html.
 */
#include "shell/content_type.hpp"

#include <algorithm>
#include <array>

namespace shell {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Returns false when the bytes are too short to hold the mark at that offset; the tar mark at 257
// needs at least 262 bytes.
bool has_at(Bytes bytes, std::size_t offset, std::string_view magic) {
    if (bytes.size() < offset + magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), bytes.begin() + offset,
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// A mark expected at a byte offset from the start, and the media type it identifies.
struct Signature {
    std::string_view magic;
    std::size_t offset;
    std::string_view type;
};

using namespace std::string_view_literals;

// Fixed byte patterns, long enough that no text file starts with one by chance (hence the version
// bytes after the short ASCII marks); the composite containers (RIFF, ISO media, BMP) are checked
// in code below.
constexpr std::array kSignatures{
    Signature{"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
    Signature{"\xFF\xD8\xFF"sv, 0, "image/jpeg"},
    Signature{"GIF87a"sv, 0, "image/gif"},
    Signature{"GIF89a"sv, 0, "image/gif"},
    Signature{"\x00\x00\x01\x00"sv, 0, "image/vnd.microsoft.icon"},
    Signature{"\x00\x00\x02\x00"sv, 0, "image/x-icon"},
    Signature{"II*\x00"sv, 0, "image/tiff"},
    Signature{"MM\x00*"sv, 0, "image/tiff"},
    Signature{"\x00\x00\x00\x0CJXL \r\n\x87\n"sv, 0, "image/jxl"},
    Signature{"\xFF\x0A"sv, 0, "image/jxl"},
    Signature{"PK\x03\x04"sv, 0, "application/zip"},
    Signature{"\x1F\x8B\x08"sv, 0, "application/gzip"},
    Signature{"7z\xBC\xAF\x27\x1C"sv, 0, "application/x-7z-compressed"},
    Signature{"\xFD"
              "7zXZ\x00"sv,
              0, "application/x-xz"},
    Signature{"Rar!\x1A\x07"sv, 0, "application/vnd.rar"},
    Signature{"\x28\xB5\x2F\xFD"sv, 0, "application/zstd"},
    Signature{"ustar"sv, 257, "application/x-tar"},
    Signature{"%PDF-"sv, 0, "application/pdf"},
    Signature{"\x00"
              "asm"sv,
              0, "application/wasm"},
    Signature{"wOFF"sv, 0, "font/woff"},
    Signature{"wOF2"sv, 0, "font/woff2"},
    Signature{"\x00\x01\x00\x00\x00"sv, 0, "font/ttf"},
    Signature{"OTTO\x00"sv, 0, "font/otf"},
    Signature{"ttcf\x00"sv, 0, "font/collection"},
    Signature{"ID3\x02"sv, 0, "audio/mpeg"},
    Signature{"ID3\x03"sv, 0, "audio/mpeg"},
    Signature{"ID3\x04"sv, 0, "audio/mpeg"},
    Signature{"OggS\x00"sv, 0, "audio/ogg"},
    Signature{"fLaC"sv, 0, "audio/x-flac"},
    Signature{"\x1A\x45\xDF\xA3"sv, 0, "video/webm"},
};

std::optional<std::string_view> sniff_container(Bytes bytes) {
    // A RIFF file with any other form type is reported as unknown at once, without trying the
    // later checks.
    if (has_at(bytes, 0, "RIFF")) {
        if (has_at(bytes, 8, "WEBP")) return "image/webp";
        if (has_at(bytes, 8, "WAVE")) return "audio/x-wav";
        if (has_at(bytes, 8, "AVI ")) return "video/x-msvideo";
        return std::nullopt;
    }
    if (has_at(bytes, 4, "ftyp")) {
        if (has_at(bytes, 8, "avif") || has_at(bytes, 8, "avis")) return "image/avif";
        if (has_at(bytes, 8, "heic") || has_at(bytes, 8, "heix")) return "image/heic";
        if (has_at(bytes, 8, "qt  ")) return "video/quicktime";
        // Any other brand after ftyp is reported as MP4.
        return "video/mp4";
    }
    // The block or end-of-stream mark follows the level digit.
    if (has_at(bytes, 0, "BZh") && bytes.size() > 3 && bytes[3] >= '1' && bytes[3] <= '9' &&
        (has_at(bytes, 4, "1AY&SY") || has_at(bytes, 4, "\x17rE8P\x90"))) {
        return "application/x-bzip2";
    }
    // "BM" alone is too weak a mark for text; the header's reserved fields must be zero too.
    if (has_at(bytes, 0, "BM") && has_at(bytes, 6, std::string_view("\0\0\0\0", 4))) {
        return "image/bmp";
    }
    return std::nullopt;
}

// Changes ASCII letters only; other bytes are compared unchanged.
std::uint8_t to_upper(std::uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

// Compares against an upper-case tag, so the document may use any case.
bool has_tag_at(Bytes bytes, std::size_t offset, std::string_view tag) {
    if (bytes.size() < offset + tag.size()) return false;
    for (std::size_t i = 0; i < tag.size(); ++i) {
        if (to_upper(bytes[offset + i]) != static_cast<std::uint8_t>(tag[i])) return false;
    }
    return true;
}

// A document that opens with one of these tags, in any case and followed by a space or ">",
// after optional white space.
constexpr std::array<std::string_view, 17> kHtmlTags{
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

std::optional<std::string_view> sniff_markup(Bytes bytes) {
    std::size_t start = 0;
    auto is_space = [](std::uint8_t c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    };
    while (start < bytes.size() && is_space(bytes[start])) ++start;
    for (std::string_view tag : kHtmlTags) {
        const std::size_t end = start + tag.size();
        // The tag must be followed by at least one more byte that is a space or '>'. "  <html>"
        // matches at offset 2, while "<html" at the very end does not, and neither does "<br/>".
        if (has_tag_at(bytes, start, tag) && end < bytes.size() &&
            (bytes[end] == ' ' || bytes[end] == '>')) {
            return "text/html";
        }
    }
    // The XML declaration needs no particular byte after it.
    if (has_tag_at(bytes, start, "<?XML")) return "text/xml";
    return std::nullopt;
}

struct Extension {
    std::string_view extension;
    std::string_view type;
};

// Extensions are compared exactly, so "app.JS" finds no entry.
constexpr std::array kExtensions{
    Extension{"css", "text/css"},
    Extension{"less", "text/css"},
    Extension{"sass", "text/css"},
    Extension{"styl", "text/css"},
    Extension{"csv", "text/csv"},
    Extension{"html", "text/html"},
    Extension{"ico", "image/vnd.microsoft.icon"},
    Extension{"js", "text/javascript"},
    Extension{"mjs", "text/javascript"},
    Extension{"json", "application/json"},
    Extension{"jsonld", "application/ld+json"},
    Extension{"mp4", "video/mp4"},
    Extension{"bin", "application/octet-stream"},
    Extension{"rtf", "application/rtf"},
    Extension{"svg", "image/svg+xml"},
    Extension{"txt", "text/plain"},
};

}  // namespace

// The first signature in table order that fits wins; containers and markup are tried only when
// none fits.
std::optional<std::string_view> sniff_content_type(Bytes bytes) {
    for (const Signature& signature : kSignatures) {
        if (has_at(bytes, signature.offset, signature.magic)) return signature.type;
    }
    if (auto type = sniff_container(bytes)) return type;
    return sniff_markup(bytes);
}

std::string_view content_type(std::string_view path, Bytes bytes) {
    // SVG paths are not sniffed because SVG is markup: a file that opens with an XML declaration
    // would otherwise come back as text/xml.
    if (!path.ends_with(".svg")) {
        if (auto sniffed = sniff_content_type(bytes)) return *sniffed;
    }
    const std::size_t dot = path.rfind('.');
    // Without a dot, the whole path is compared as the extension.
    const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    for (const Extension& known : kExtensions) {
        if (known.extension == extension) return known.type;
    }
    // An unknown or missing extension, after sniffing found nothing, defaults to text/html.
    return "text/html";
}

}  // namespace shell
