/*
 * Tags bytes with the first 16 lowercase hexadecimal digits of their SHA-256, computed with GLib,
 * and checks that text has that form.
 */
#include "store/version_tag.hpp"

#include <glib.h>

#include <memory>

namespace korvi_server {

std::string version_tag(std::string_view bytes) {
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                               &g_checksum_free);
    // g_checksum_update takes a signed length: feed large inputs in pieces.
    constexpr std::size_t kPiece = 1 << 30;
    // Pieces of 1 GiB always fit the signed length. Empty input feeds nothing and yields the tag
    // of the empty string.
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        std::string_view piece = bytes.substr(at, kPiece);
        g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(piece.data()),
                          static_cast<gssize>(piece.size()));
    }
    // The checksum's string is 64 hexadecimal digits owned by the checksum; the first 16 are
    // copied out before it is freed.
    return std::string(g_checksum_get_string(sum.get()), 16);
}

bool is_version_tag(std::string_view text) {
    if (text.size() != 16) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace korvi_server
