/*
 * Turns arbitrary bytes into C++ source text and saves generated files. Both literal builders
 * escape each byte through append_escaped, byte_array prints one decimal initializer per byte, and
 * write_if_changed leaves a file untouched when its content already matches.
 */
#include "cpp_emit.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace embed {

namespace {

void append_escaped(std::string& out, unsigned char c) {
    if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
        out += static_cast<char>(c);
    } else {
        // Three octal digits never run into what follows.
        out += '\\';
        // A byte needs at most three octal digits, since c >> 6 is 0 to 3; for example, 0x0A
        // becomes \012.
        out += static_cast<char>('0' + (c >> 6));
        out += static_cast<char>('0' + ((c >> 3) & 7));
        out += static_cast<char>('0' + (c & 7));
    }
}

}  // namespace

std::string string_literal(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) append_escaped(out, c);
    out += '"';
    return out;
}

std::string string_literal_lines(std::string_view bytes) {
    constexpr std::size_t kLineWidth = 96;
    std::string out;
    out.reserve(bytes.size() * 3);
    std::size_t line_start = 0;
    out += "    \"";
    for (unsigned char c : bytes) {
        // The width is checked before each byte, so one escape may push a line up to three
        // characters past 96; the adjacent pieces join back into one literal.
        if (out.size() - line_start >= kLineWidth) {
            out += "\"\n";
            line_start = out.size();
            out += "    \"";
        }
        append_escaped(out, c);
    }
    out += '"';
    return out;
}

std::string byte_array(std::span<const std::uint8_t> bytes) {
    std::string out = "{";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out += "\n    ";
        out += fmt::format("{},", bytes[i]);
    }
    out += "\n}";
    return out;
}

void write_if_changed(const std::filesystem::path& path, const std::string& content) {
    {
        std::ifstream existing(path, std::ios::binary);
        if (existing) {
            std::string old((std::istreambuf_iterator<char>(existing)),
                            std::istreambuf_iterator<char>());
            // Identical content returns early, leaving the timestamp alone so the build sees no
            // change.
            if (old == content) return;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace embed
