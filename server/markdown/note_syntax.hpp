// Reading a note's links and tags. Any bytes are accepted (invalid UTF-8, NUL, megabytes on one
// line); the work is linear in the text's length and nothing recurses on how deeply the text nests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvi_server {

enum class LinkKind {
    Wiki,      // [[Target#fragment|label]], ![[embed.png]]
    Markdown,  // [label](relative/target.md#fragment), ![alt](image.png)
};

struct Link {
    LinkKind kind = LinkKind::Wiki;
    // Wiki: as written, trimmed. Markdown: with backslash escapes and percent-escapes decoded.
    std::string target;
    std::string fragment;  // after the first '#', without it; decoded like the target
    // Wiki: after '|', trimmed. Markdown: the bracketed text as written; a label holding other
    // links ("[![a](x.png)](y.md)") is cut to its first 256 bytes.
    std::string label;
    bool embed = false;              // written with a leading '!'
    int line = 0;                    // 1-based, of the link's first character
    std::size_t begin = 0, end = 0;  // byte range of the whole link in the note
    // Byte range of the target as written: the text a rewrite replaces (no '<', '>', fragment,
    // label or escaping '\' of a "\|" in a table cell).
    std::size_t target_begin = 0, target_end = 0;
};

struct NoteSyntax {
    std::vector<Link> links;        // links to notes and files, in text order
    std::vector<std::string> tags;  // normalized, lowercased, each once, by first appearance
};

NoteSyntax parse_note(std::string_view text);

}  // namespace korvi_server
