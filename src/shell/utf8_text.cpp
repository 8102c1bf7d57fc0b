/*
 * Turns arbitrary bytes into valid UTF-8 with GLib. valid_utf8 returns valid input unchanged and
 * otherwise repairs it piece by piece; percent_decode unescapes %XX first, then passes its bytes
 * to valid_utf8.
 */
#include "shell/utf8_text.hpp"

#include <glib.h>

#include <memory>

namespace shell {

namespace {

// Gives the value of one hex digit in either case, or -1 so callers can reject a non-digit; e.g.
// 'b' gives 11.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string valid_utf8(std::string_view bytes) {
    if (g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) return std::string(bytes);
    // GLib stops at a zero byte, which is valid UTF-8: repair the pieces between zeros.
    std::string text;
    text.reserve(bytes.size() + 16);
    for (;;) {
        const std::size_t zero = bytes.find('\0');
        const std::string_view piece = bytes.substr(0, zero);
        std::unique_ptr<gchar, decltype(&g_free)> valid(
            g_utf8_make_valid(piece.data(), static_cast<gssize>(piece.size())), &g_free);
        text += valid.get();
        if (zero == std::string_view::npos) return text;
        text += '\0';
        bytes.remove_prefix(zero + 1);
    }
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            // e.g. "%4a" gives 4*16+10 = 74; adding two to i makes the loop continue after the
            // whole escape.
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return valid_utf8(bytes);
}

}  // namespace shell
