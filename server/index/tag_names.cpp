/*
 * Normalizes tags for the index and expands a normalized tag into the prefix before each '/',
 * followed by the whole tag.
 */
#include "index/tag_names.hpp"

namespace korvi_server {

std::string normalized_tag(std::string_view tag) {
    while (!tag.empty() && tag.front() == '#') tag.remove_prefix(1);
    std::string out;
    for (char c : tag) {
        // A '/' is skipped at the start or after another '/', and a trailing one is popped below:
        // "/A//b/" gives "a/b". Only ASCII letters are lowered.
        if (c == '/' && (out.empty() || out.back() == '/')) continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    if (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::vector<std::string> tag_with_parents(std::string_view normalized) {
    std::vector<std::string> out;
    if (normalized.empty()) return out;
    for (std::size_t slash = normalized.find('/'); slash != std::string_view::npos;
         slash = normalized.find('/', slash + 1)) {
        out.emplace_back(normalized.substr(0, slash));
    }
    out.emplace_back(normalized);
    return out;
}

}  // namespace korvi_server
