// The routes over the notes folder's files: notes, raw files (/files/), attachments, folders,
// moves, the trash and snapshots.
#pragma once

#include <cstddef>

#include "api/api_routes.hpp"

namespace korvi_server {

// An attachment of 32 MiB in base64, with room for the rest of the body.
inline constexpr std::size_t kAttachmentBodyLimit = 48 * 1024 * 1024;

void add_note_routes(HttpServer& server, ApiContext& context);

}  // namespace korvi_server
