/*
 * Pure string work on POSIX paths, with no file-system access. normalize does the real work: it
 * splits on "/" and folds "." and ".." with a stack of parts. join and resolve each build one
 * string and hand it to normalize. basename, dirname and extname first drop trailing separators
 * through the helper, and extname works from basename's result.
 */
#include "shell/path_ops.hpp"

namespace shell::path_ops {

namespace {

// Drops trailing separators but keeps a lone "/" because of the size check, so "a//" gives "a" and
// "///" gives "/".
std::string_view without_trailing_separators(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

bool is_absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute(path);
    // The trailing separator is noted before splitting because splitting discards the empty last
    // part that carries it.
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The <= makes the text after the last "/" count as a part. After a final "/" that part is
    // empty and is skipped, and start then passes size, which ends the loop.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." removes the name before it. Behind another ".." it stacks instead, so
            // "../../a" survives. In an absolute path a ".." at the root is dropped, so "/../a"
            // gives "/a".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);  // a relative path may climb above its start
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += '/';
        result += parts[i];
    }
    // When nothing is left, the result is "." or "./". For example, "a/.." gives "." and "a/../"
    // gives "./".
    if (result.empty()) return trailing ? "./" : ".";
    // The root is not doubled: "/" and "//" both give "/". "./a//b/../c/" keeps parts a and c and
    // gives "a/c/".
    if (trailing && result != "/") result += '/';
    return result;
}

// Empty parts are skipped so they add no separators, and normalize turns an all-empty list into
// ".". For example, ["/a", "", "../b"] gives "/a/../b", which normalises to "/b".
std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view working_folder) {
    std::string resolved;
    bool absolute = false;
    // Walks from the last part leftwards and stops after the first absolute one. For example,
    // ["/x", "y", "/z", "w"] collects "w", then "/z/w", and stops there, so "/x" and "y" are
    // ignored.
    for (auto part = parts.rbegin(); part != parts.rend() && !absolute; ++part) {
        if (part->empty()) continue;
        resolved = resolved.empty() ? *part : *part + "/" + resolved;
        absolute = is_absolute(*part);
    }
    if (!absolute) {
        resolved = resolved.empty() ? std::string(working_folder)
                                    : std::string(working_folder) + "/" + resolved;
    }
    // normalize keeps a trailing separator, and the helper removes it afterwards, while a bare "/"
    // stays as it is.
    return std::string(without_trailing_separators(normalize(resolved)));
}

std::string basename(std::string_view path, std::string_view suffix) {
    path = without_trailing_separators(path);
    // A root-only path has no last part.
    if (path == "/") return "";
    size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The suffix is removed only when the name is longer than it: ("a.txt", ".txt") gives "a", but
    // (".txt", ".txt") stays ".txt".
    if (!suffix.empty() && base.size() > suffix.size() && base.ends_with(suffix)) {
        base.remove_suffix(suffix.size());
    }
    return std::string(base);
}

std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = without_trailing_separators(path);
    size_t slash = path.rfind('/');
    // A bare name such as "a" has no parent text, so the answer is ".".
    if (slash == std::string_view::npos) return ".";
    // The slash is kept and then stripped with its neighbours, so "/a" gives "/" and "a/b//c"
    // gives "a/b".
    std::string_view parent = without_trailing_separators(path.substr(0, slash + 1));
    return std::string(parent);
}

std::string extname(std::string_view path) {
    std::string base = basename(path);
    // Without this check, rfind would find the second dot of ".." and return ".".
    if (base == "..") return "";
    size_t dot = base.rfind('.');
    // A dot at position 0 marks a hidden name, not an extension. "a." still gives ".".
    if (dot == std::string::npos || dot == 0) return "";
    return base.substr(dot);
}

}  // namespace shell::path_ops
