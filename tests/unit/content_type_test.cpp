/*
 * Tests content_type, which picks a MIME type from a path and its leading bytes. The cases fix the
 * order of the rules: known byte signatures beat the name, except that names ending in .svg always
 * get the SVG type. Next come a few HTML and XML openings, then an extension table matched
 * case-sensitively on the last dot, and otherwise text/html.
 */
#include "shell/content_type.hpp"

#include <gtest/gtest.h>

namespace {

// Views the text's own bytes without copying, so the span is valid only while the text lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using namespace std::string_view_literals;

TEST(ContentType, SniffsSignaturesBeforeNamesExceptForSvg) {
    struct Case {
        std::string_view path;
        std::string_view bytes;
        std::string_view type;
    };
    // The tar magic sits at offset 257, which needs leading zero bytes that a string literal would
    // cut short, so the sample is built as a std::string.
    const std::string tar = std::string(257, '\0') + "ustar\0" + std::string(200, '\0');
    // The sv suffix keeps the embedded NUL bytes that plain C strings would end at.
    const Case cases[] = {
        // Signatures win over the name.
        {"icons/icon-512.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, "image/png"},
        {"app.js", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, "image/png"},
        {"photo.jpg", "\xFF\xD8\xFF\xE0\0\x10JFIF"sv, "image/jpeg"},
        {"a.gif", "GIF89a\x01\0\x01\0"sv, "image/gif"},
        {"a.webp", "RIFF\x24\0\0\0WEBPVP8 "sv, "image/webp"},
        {"a.wav", "RIFF\x24\0\0\0WAVEfmt "sv, "audio/x-wav"},
        {"a.avif",
         "\0\0\0\x1c"
         "ftypavif\0\0\0\0"sv,
         "image/avif"},
        {"clip.mp4",
         "\0\0\0\x18"
         "ftypisom\0\0\x02\0"sv,
         "video/mp4"},
        {"favicon.ico", "\0\0\x01\0\x01\0\x10\x10"sv, "image/vnd.microsoft.icon"},
        {"a.bmp", "BM\x36\0\0\0\0\0\0\0\x36\0"sv, "image/bmp"},
        {"bundle.zip", "PK\x03\x04\x14\0"sv, "application/zip"},
        {"x.gz", "\x1F\x8B\x08\0\0\0"sv, "application/gzip"},
        {"x.tar", tar, "application/x-tar"},
        {"x.bz2", "BZh91AY&SY"sv, "application/x-bzip2"},
        {"font.woff2", "wOF2\0\x01\0\0"sv, "font/woff2"},
        {"font.woff", "wOFF\0\x01\0\0"sv, "font/woff"},
        {"font.ttf", "\0\x01\0\0\0\x0f\0\x80"sv, "font/ttf"},
        {"font.otf", "OTTO\0\x0b\0\x80"sv, "font/otf"},
        {"m.wasm", "\0asm\x01\0\0\0"sv, "application/wasm"},
        {"doc.pdf", "%PDF-1.7\n"sv, "application/pdf"},
        // HTML by its first tag, in any case, after white space.
        {"missing.js", "<!doctype html>\n<html>"sv, "text/html"},
        {"page", "\n\t  <!DocType HTML><p>"sv, "text/html"},
        {"notes.txt", "<p>hello</p>"sv, "text/html"},
        {"notes.txt", "<!-- comment -->"sv, "text/html"},
        {"feed.xml", "<?xml version=\"1.0\"?><rss/>"sv, "text/xml"},
        // An SVG is not sniffed, even when it opens like XML or HTML.
        {"icons/icon.svg", "<?xml version=\"1.0\"?><svg/>"sv, "image/svg+xml"},
        {"icons/icon.svg", "<!doctype html>"sv, "image/svg+xml"},
        // Text that merely starts like a signature or a tag falls through to the name.
        {"notes.txt", "<pre>x</pre>"sv, "text/plain"},
        {"notes.txt", "<html"sv, "text/plain"},
        {"cars.txt", "BMW and Audi\n"sv, "text/plain"},
        {"dump.txt", "BZh, not bzip2"sv, "text/plain"},
        {"id.txt", "ID3 tags are metadata"sv, "text/plain"},
        // The name's extension table.
        {"app.js", "console.log(1)"sv, "text/javascript"},
        {"app.mjs", "export {}"sv, "text/javascript"},
        {"style.css", "body{}"sv, "text/css"},
        {"a.less", ""sv, "text/css"},
        {"a.sass", ""sv, "text/css"},
        {"a.styl", ""sv, "text/css"},
        {"t.csv", "a,b"sv, "text/csv"},
        {"manifest.json", "{}"sv, "application/json"},
        {"ld.jsonld", "{}"sv, "application/ld+json"},
        {"page.html", "hello"sv, "text/html"},
        {"plain.ico", ""sv, "image/vnd.microsoft.icon"},
        {"v.mp4", ""sv, "video/mp4"},
        {"blob.bin", "\x01\x02"sv, "application/octet-stream"},
        {"r.rtf", "{\\rtf1"sv, "application/rtf"},
        {"a.txt", "hi"sv, "text/plain"},
        // Anything else, and a name without a dot, is HTML.
        {"data.yaml", "a: 1"sv, "text/html"},
        {"LICENSE", "MIT"sv, "text/html"},
        {"archive.tar.gz", ""sv, "text/html"},
        {"STYLE.CSS", "body{}"sv, "text/html"},
        {"", ""sv, "text/html"},
    };
    // Each failure prints the path and the first 16 bytes so a mismatching case can be told apart.
    for (const auto& c : cases) {
        EXPECT_EQ(shell::content_type(c.path, bytes_of(c.bytes)), c.type)
            << c.path << " / " << testing::PrintToString(std::string(c.bytes.substr(0, 16)));
    }
}

}  // namespace
