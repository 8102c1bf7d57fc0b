/*
 * Helpers on slash-separated paths inside the notes folder. They split a path into folder and
 * name, test for ".md" in any ASCII case, join and relativize paths, and count shared folders and
 * segments for the resolver's ranking. acceptable_new_path vets a path for a new note.
 * each_segment is the splitter shared by join, relative and acceptable_new_path.
 */
#include "markdown/note_paths.hpp"

#include <algorithm>
#include <vector>

#include "markdown/utf8_text.hpp"

namespace korvi_server::note_paths {

namespace {

bool equal_nocase_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only ASCII letters are folded, which is all the ".md" comparison needs.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

template <class F>
void each_segment(std::string_view path, F&& f) {
    std::size_t start = 0;
    // The <= bound yields an empty segment for an empty path or a trailing slash: "" gives one
    // empty segment, and "a/" gives "a" and "".
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        f(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
}

}  // namespace

std::string_view folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool has_note_extension(std::string_view path) {
    return path.size() >= 3 && equal_nocase_ascii(path.substr(path.size() - 3), ".md");
}

std::string_view strip_note_extension(std::string_view path) {
    return has_note_extension(path) ? path.substr(0, path.size() - 3) : path;
}

std::optional<std::string> join(std::string_view folder, std::string_view relative) {
    std::vector<std::string_view> parts;
    bool climbed_out = false;
    // Empty and "." segments vanish, so "a//./b" becomes "a/b". ".." pops a segment, and a ".."
    // with nothing left to pop marks the path as climbing out.
    const auto add = [&](std::string_view segment) {
        if (segment.empty() || segment == ".") return;
        if (segment == "..") {
            if (parts.empty()) {
                climbed_out = true;
            } else {
                parts.pop_back();
            }
            return;
        }
        parts.push_back(segment);
    };
    // A leading slash drops the folder, so the path starts from the top.
    if (relative.empty() || relative.front() != '/') each_segment(folder, add);
    each_segment(relative, add);
    // Climbing out, or an empty result such as join("a", ".."), gives nothing.
    if (climbed_out || parts.empty()) return std::nullopt;
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

std::string relative(std::string_view folder, std::string_view path) {
    std::vector<std::string_view> from;
    if (!folder.empty()) each_segment(folder, [&](std::string_view s) { from.push_back(s); });
    std::vector<std::string_view> to;
    each_segment(path, [&](std::string_view s) { to.push_back(s); });
    std::size_t common = 0;
    while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) ++common;
    std::string out;
    for (std::size_t i = common; i < from.size(); ++i) out += "../";
    for (std::size_t i = common; i < to.size(); ++i) {
        out += to[i];
        if (i + 1 < to.size()) out += '/';
    }
    return out;
}

int shared_folders(std::string_view a, std::string_view b) {
    // An empty folder is the top, which shares no folder with anything.
    if (a.empty() || b.empty()) return 0;
    int shared = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t end_a = std::min(a.find('/', i), a.size());
        const std::size_t end_b = std::min(b.find('/', i), b.size());
        // Segments compare as whole strings, so "ab" and "abc" share no folder.
        if (end_a != end_b || a.substr(i, end_a - i) != b.substr(i, end_b - i)) return shared;
        ++shared;
        if (end_a == a.size() || end_b == b.size()) return shared;
        i = end_a + 1;
    }
}

// Slashes plus one, so "" and "a.md" both count 1.
int segment_count(std::string_view path) {
    int count = 1;
    for (char c : path) count += c == '/';
    return count;
}

bool acceptable_new_path(std::string_view path) {
    // The whole path may be at most 1024 bytes and each segment at most 255. A segment must be
    // non-empty, must not start with '.' (which also rules out "." and ".."), and must hold no NUL
    // byte.
    if (path.empty() || path.size() > 1024 || !utf8::is_valid(path)) return false;
    bool ok = true;
    each_segment(path, [&](std::string_view segment) {
        ok = ok && !segment.empty() && segment.size() <= 255 && segment.front() != '.' &&
             segment.find('\0') == std::string_view::npos;
    });
    return ok;
}

}  // namespace korvi_server::note_paths
