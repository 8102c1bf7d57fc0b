// What the search index keeps of a note, read from its text: title, body, tags and links (each
// under the key that finds its backlinks).
#pragma once

#include <string>
#include <string_view>

#include "index/search_index.hpp"

namespace korvi_server {

NoteFacts note_facts(const std::string& path, const NoteStamp& stamp, std::string_view text);

}  // namespace korvi_server
