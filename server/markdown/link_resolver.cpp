/*
 * Keeps three indexes over the file paths: files_ maps each path to its folded form and note flag,
 * by_key_ holds pointers to those entries grouped by link key, and by_folded_ groups them by
 * folded path. add and remove keep all three in step, and copying rebuilds from paths() so no
 * pointer refers into another object's map. resolve sends wiki links to resolve_wiki, which ranks
 * candidates under the target's key. It sends Markdown links through join to resolve_path, which
 * tries the exact path, then a case-folded match, then the path with ".md".
 */
#include "markdown/link_resolver.hpp"

#include <algorithm>
#include <tuple>

#include "markdown/note_paths.hpp"
#include "markdown/utf8_text.hpp"

namespace korvi_server {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// `path` ends with `tail` at a folder boundary.
bool ends_at_boundary(std::string_view path, std::string_view tail) {
    if (!ends_with(path, tail)) return false;
    // The byte before the tail must be a slash, so "plan.md" matches "plan.md" and "b/plan.md" but
    // not "myplan.md".
    return path.size() == tail.size() || path[path.size() - tail.size() - 1] == '/';
}

bool relative_form(std::string_view target) {
    return starts_with(target, "./") || starts_with(target, "../");
}

// Removes one pointer from the list under key and drops the key once its list is empty, so a found
// list is never empty.
template <class Map, class Entry>
void erase_from(Map& map, const std::string& key, Entry entry) {
    const auto found = map.find(key);
    if (found == map.end()) return;
    auto& list = found->second;
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
    if (list.empty()) map.erase(found);
}

}  // namespace

std::string link_key(std::string_view target_or_path) {
    return std::string(
        note_paths::strip_note_extension(utf8::fold(note_paths::name_of(target_or_path))));
}

LinkResolver::LinkResolver(const std::vector<std::string>& paths) {
    files_.reserve(paths.size());
    for (const std::string& path : paths) add(path);
}

// Copies go through paths() and add instead of copying the maps, because by_key_ and by_folded_
// point into this object's own files_.
LinkResolver::LinkResolver(const LinkResolver& other) : LinkResolver(other.paths()) {}

LinkResolver& LinkResolver::operator=(const LinkResolver& other) {
    if (this != &other) *this = LinkResolver(other.paths());
    return *this;
}

void LinkResolver::add(const std::string& path) {
    // try_emplace leaves a path already present untouched, and the early return keeps the indexes
    // from getting a second pointer to it.
    const auto [it, added] =
        files_.try_emplace(path, File{utf8::fold(path), note_paths::has_note_extension(path)});
    if (!added) return;
    // The pointer stays valid until remove erases the element, since unordered_map keeps elements
    // in place across rehashing.
    const Entry entry = &*it;
    by_key_[link_key(path)].push_back(entry);
    by_folded_[it->second.folded].push_back(entry);
}

// Both index lists are cleaned before files_.erase, while the entry pointer and its folded path
// are still valid.
void LinkResolver::remove(const std::string& path) {
    const auto found = files_.find(path);
    if (found == files_.end()) return;
    const Entry entry = &*found;
    erase_from(by_key_, link_key(path), entry);
    erase_from(by_folded_, found->second.folded, entry);
    files_.erase(found);
}

bool LinkResolver::contains(std::string_view path) const {
    return files_.contains(std::string(path));
}

std::vector<std::string> LinkResolver::paths() const {
    std::vector<std::string> out;
    out.reserve(files_.size());
    for (const auto& [path, file] : files_) out.push_back(path);
    // Sorted into byte order so the result does not depend on hash order.
    std::sort(out.begin(), out.end());
    return out;
}

// Builds a fresh resolver from the moved paths; two files moved onto one path become a single
// entry.
LinkResolver LinkResolver::moved(const PathMoves& moves) const {
    LinkResolver out;
    out.files_.reserve(files_.size());
    for (const auto& [path, file] : files_) out.add(moves.apply(path));
    return out;
}

std::optional<std::string> LinkResolver::resolve(LinkKind kind, std::string_view target,
                                                 std::string_view from) const {
    if (target.empty()) return std::nullopt;
    if (kind == LinkKind::Wiki) return resolve_wiki(target, from);
    // join returns nothing when the target climbs out of the notes folder, and then the link leads
    // nowhere.
    const auto path = note_paths::join(note_paths::folder_of(from), target);
    return path ? resolve_path(*path) : std::nullopt;
}

std::optional<std::string> LinkResolver::resolve_wiki(std::string_view target,
                                                      std::string_view from) const {
    // A target starting with "./", "../" or "/" is a path and resolves like a Markdown link; join
    // starts a leading slash from the top.
    if (relative_form(target) || starts_with(target, "/")) {
        const auto path = note_paths::join(note_paths::folder_of(from), target);
        return path ? resolve_path(*path) : std::nullopt;
    }
    // Only files sharing the target's key can match, so the loop below sees a short list instead
    // of every file.
    const auto found = by_key_.find(link_key(target));
    if (found == by_key_.end()) return std::nullopt;

    const std::string wanted = utf8::fold(target);
    // A note matches on its folded path ending with the target plus ".md", or with the target
    // itself when that already ends in ".md"; an attachment matches only on the target itself.
    const std::string as_note = wanted + ".md";
    const bool written_as_note = note_paths::has_note_extension(wanted);
    // Only a target with an extension ("chart.png") may name an attachment.
    const bool may_be_attachment = note_paths::name_of(wanted).find('.') != std::string::npos;
    const std::string_view from_folder = note_paths::folder_of(from);

    const std::string* best = nullptr;
    std::tuple<bool, int, int> best_rank;
    for (const Entry entry : found->second) {
        const std::string* path = &entry->first;
        const File& file = entry->second;
        const bool matches = file.note
                                 ? ends_at_boundary(file.folded, as_note) ||
                                       (written_as_note && ends_at_boundary(file.folded, wanted))
                                 : may_be_attachment && ends_at_boundary(file.folded, wanted);
        if (!matches) continue;
        const std::string_view folder = note_paths::folder_of(*path);
        // Smaller tuples win, and false sorts first: same folder first, then more shared folders,
        // then fewer segments. E.g. from "a/b/n.md", "a/x/plan.md" ranks (true,-1,3) and beats
        // "c/plan.md" at (true,0,2).
        const std::tuple<bool, int, int> rank{folder != from_folder,
                                              -note_paths::shared_folders(folder, from_folder),
                                              note_paths::segment_count(*path)};
        // Equal ranks fall back to byte order of the path, so the winner does not depend on the
        // order of the by_key_ list.
        if (!best || rank < best_rank || (rank == best_rank && *path < *best)) {
            best = path;
            best_rank = rank;
        }
    }
    return best ? std::optional<std::string>(*best) : std::nullopt;
}

// An exact hit wins. Otherwise every file with the same folded path competes, and the
// byte-smallest path is returned; the list is non-empty because erase_from drops empty lists.
std::optional<std::string> LinkResolver::exact_or_folded(const std::string& path) const {
    if (files_.contains(path)) return path;
    const auto found = by_folded_.find(utf8::fold(path));
    if (found == by_folded_.end()) return std::nullopt;
    const auto first = std::min_element(found->second.begin(), found->second.end(),
                                        [](Entry a, Entry b) { return a->first < b->first; });
    return (*first)->first;
}

std::optional<std::string> LinkResolver::resolve_path(std::string_view path) const {
    const std::string exact(path);
    if (auto found = exact_or_folded(exact)) return found;
    // A path already ending in ".md" gets no second try; otherwise "a/b" also finds "a/b.md" or a
    // case-folded match of it.
    if (note_paths::has_note_extension(path)) return std::nullopt;
    return exact_or_folded(exact + ".md");
}

std::optional<std::string> new_note_path(LinkKind kind, std::string_view target,
                                         std::string_view from) {
    if (target.empty()) return std::nullopt;
    std::string_view folder = note_paths::folder_of(from);
    // A wiki link with folders names them from the top.
    if (kind == LinkKind::Wiki && !relative_form(target) &&
        target.find('/') != std::string_view::npos) {
        folder = {};
    }
    auto path = note_paths::join(folder, target);
    if (!path) return std::nullopt;
    if (!note_paths::has_note_extension(*path)) *path += ".md";
    if (!note_paths::acceptable_new_path(*path)) return std::nullopt;
    return path;
}

}  // namespace korvi_server
