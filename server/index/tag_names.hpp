// Tags as the index keeps them: without '#', in ASCII lower case, and with their parents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvi_server {

// "#Project/Korvi" → "project/korvi"; leading '#' and surrounding '/' go, empty segments close up.
std::string normalized_tag(std::string_view tag);

// The tag and each of its parents, parents first: "a/b/c" → a, a/b, a/b/c. Empty for "".
std::vector<std::string> tag_with_parents(std::string_view normalized);

}  // namespace korvi_server
