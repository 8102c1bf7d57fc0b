// The text around a link, shown with a backlink: the link's line, trimmed, cut to about
// `max_chars` characters around the link with "…" where it was cut; always valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvi_server {

std::string link_context(std::string_view text, std::size_t link_begin, std::size_t link_end,
                         std::size_t max_chars = 120);

}  // namespace korvi_server
