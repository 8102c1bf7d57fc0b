/*
 * Checks a note's bytes in a fixed order, the size limit first and then UTF-8 validity through
 * GLib, and names the shown path in each refusal.
 */
#include "store/note_text.hpp"

#include <glib.h>

#include <fmt/format.h>

namespace korvi_server {

bool is_text(std::string_view bytes) {
    return g_utf8_validate_len(bytes.data(), bytes.size(), nullptr);
}

Status check_note_text(std::string_view bytes, std::string_view shown) {
    // A 9 MiB file is refused here with 413 before any UTF-8 scan, and the limit in the message is
    // printed in whole MiB.
    if (bytes.size() > kMaxNoteBytes) {
        return failure(Fault::TooLarge, "too-large",
                       fmt::format("{} is larger than a note may be ({} MiB).", shown,
                                   kMaxNoteBytes / (1024 * 1024)));
    }
    if (!is_text(bytes)) {
        return failure(Fault::Unsupported, "not-text",
                       fmt::format("{} is not UTF-8 text, so it cannot be edited here.", shown));
    }
    return done();
}

}  // namespace korvi_server
