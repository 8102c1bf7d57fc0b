/*
 * Reads and writes Markdown link destinations. decode_destination removes backslash escapes before
 * ASCII punctuation and then undoes percent-escapes. has_scheme and is_local_target sort out
 * targets that are not files. encode_destination, with encodes_non_ascii, writes a path back
 * encoded the way the author wrote the original.
 */
#include "markdown/link_text.hpp"

#include "markdown/utf8_text.hpp"

namespace korvi_server::link_text {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool is_ascii_punct(char c) {
    // The four ranges cover every printable ASCII character that is not a letter, a digit or a
    // space.
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

std::string unescape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A backslash before anything else, or at the very end, is kept as written.
        if (raw[i] == '\\' && i + 1 < raw.size() && is_ascii_punct(raw[i + 1])) ++i;
        out += raw[i];
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after it; "%2" or "%zz" stays as written.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    // When decoding yields bytes that are not valid UTF-8, the undecoded text is returned; when
    // the input itself was not valid UTF-8, the decoded form is kept.
    if (!utf8::is_valid(out) && utf8::is_valid(text)) return std::string(text);
    return out;
}

std::string decode_destination(std::string_view raw) {
    return percent_decode(unescape(raw));
}

bool has_scheme(std::string_view raw) {
    if (raw.empty() || !ascii_alpha(raw[0])) return false;
    // Only indexes up to 32 are checked, so a colon any later does not make a scheme.
    for (std::size_t i = 1; i < raw.size() && i <= 32; ++i) {
        const char c = raw[i];
        if (c == ':') return true;
        if (!ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-') {
            return false;
        }
    }
    return false;
}

bool is_local_target(std::string_view raw) {
    return !raw.empty() && !has_scheme(raw) && raw.substr(0, 2) != "//";
}

std::string encode_destination(std::string_view path, Style style, bool encode_non_ascii) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Balanced parentheses may stay as they are in the bare form ("Meeting (draft).md").
    int depth = 0;
    bool balanced = true;
    for (char c : path) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        // Depth dipping below zero at any point, as in ")a(", marks the path unbalanced even
        // though it ends at zero.
        balanced = balanced && depth >= 0;
    }
    balanced = balanced && depth == 0;
    std::string out;
    out.reserve(path.size() + 8);
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        bool encode = byte < 0x20 || byte == 0x7F || c == '%' || c == '#' || c == '<' || c == '>' ||
                      c == '\\' || c == '`';
        if (style == Style::Bare) {
            encode = encode || c == ' ' || (!balanced && (c == '(' || c == ')'));
        }
        // This overrides the checks above: bytes over 0x7F are encoded exactly when the author's
        // original encoded such bytes.
        if (byte >= 0x80) encode = encode_non_ascii;
        if (encode) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

bool encodes_non_ascii(std::string_view raw) {
    for (std::size_t i = 0; i + 2 < raw.size(); ++i) {
        // A first hex digit of 8 or more means the escaped byte is 0x80 or higher, beyond ASCII.
        if (raw[i] == '%' && hex_value(raw[i + 1]) >= 8 && hex_value(raw[i + 2]) >= 0) return true;
    }
    return false;
}

}  // namespace korvi_server::link_text
