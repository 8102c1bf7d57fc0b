// The front matter: a block at the very top of a note between `---` lines (the closing line may
// also be `...`). Only its tags matter here; the rest of it is neither links nor tags. A first
// `---` line that is never closed is no front matter (it is an ordinary rule).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvi_server {

struct FrontMatter {
    std::size_t body_begin = 0;  // where the text after the front matter starts
    int body_line = 1;           // the 1-based line number of that place
    // From `tags:` or `tag:` in any of the forms `[a, b]`, `a, b` or a list of `- a` lines;
    // normalized, in the order written, possibly repeated.
    std::vector<std::string> tags;
};

FrontMatter read_front_matter(std::string_view text);

}  // namespace korvi_server
