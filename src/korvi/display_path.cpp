/*
 * Turns raw path and environment bytes into text for log messages, and checks whether bytes are
 * well-formed UTF-8, using GLib's UTF-8 routines.
 */
#include "korvi/display_path.hpp"

#include <glib.h>

namespace korvi {

std::string lossy_text(std::string_view bytes) {
    // The length is passed explicitly, so the bytes need not end in a NUL; GLib returns a newly
    // allocated string that must be freed with g_free.
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

std::string display(const std::filesystem::path& path) {
    return lossy_text(path.native());
}

bool valid_utf8(std::string_view bytes) {
    return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) != FALSE;
}

}  // namespace korvi
