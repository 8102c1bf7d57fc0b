// How a Markdown link destination is written: backslash escapes, percent-escapes, the forms that
// are not links to notes (addresses with a scheme, "//host", "#part"), and writing a path back in
// the author's style.
#pragma once

#include <string>
#include <string_view>

namespace korvi_server::link_text {

bool is_ascii_punct(char c);

// "a\(1\).md" → "a(1).md".
std::string unescape(std::string_view raw);

// "My%20note.md" → "My note.md". Escapes that would not decode to UTF-8 leave the whole text as
// written, so a target is never turned into bytes no file name has.
std::string percent_decode(std::string_view text);

// A destination as written ("../a%20b.md", "a\ b") made into the path it means.
std::string decode_destination(std::string_view raw);

// "https:", "mailto:", "c:"; checked on the text as written.
bool has_scheme(std::string_view raw);

// Whether a destination (without its fragment) may lead to a note or attachment: not empty, no
// scheme, not "//host".
bool is_local_target(std::string_view raw);

enum class Style {
    Bare,   // (a%20b.md): blanks, and parentheses unless balanced, must be encoded
    Angle,  // (<a b.md>): written as it is, apart from what would end or break it
};

// A path written as a destination in `style`. `%`, `#`, `<`, `>`, `\`, '`' and control characters
// are always percent-encoded; in the bare style also blanks and unbalanced parentheses;
// `encode_non_ascii` encodes bytes over 0x7F too (for authors who wrote "%C3%A9").
std::string encode_destination(std::string_view path, Style style, bool encode_non_ascii);

// Whether a destination as written encodes characters beyond ASCII ("%C3%A9").
bool encodes_non_ascii(std::string_view raw);

}  // namespace korvi_server::link_text
