// What the workspace answers about links, tags, titles and search.
#include <algorithm>

#include "index/fuzzy_match.hpp"
#include "index/search_query.hpp"
#include "markdown/link_context.hpp"
#include "markdown/link_resolver.hpp"
#include "notes/workspace.hpp"
#include "store/note_path.hpp"

namespace korvi_server {

// Returns a superset of the notes that may link to any of the keys: the unindexed notes plus the
// index's candidates. Every note is returned when there is no index or any query fails. Callers
// must parse each candidate to confirm its links.
std::set<std::string> Workspace::linking_notes(const std::vector<std::string>& keys) const {
    std::set<std::string> notes;
    // What the index does not hold as it is now (still building, or just changed) is read. This
    // is looked at before the index is asked: a note marked as indexed was committed before, so
    // the question below sees it.
    {
        std::shared_lock lock(catalog_lock_);
        for (const auto& [path, file] : catalog_.files()) {
            if (file.kind == FileKind::Note && !file.indexed) notes.insert(path);
        }
    }
    auto index = this->index();
    bool answered = index != nullptr;
    // The first failed key stops the queries, and the fallback below then adds every note.
    for (std::size_t i = 0; answered && i < keys.size(); ++i) {
        auto sources = index->backlink_candidates(keys[i]);
        answered = sources.ok();
        if (answered) {
            for (const LinkSource& source : *sources) notes.insert(source.path);
        }
    }
    if (!answered) {
        // No index to ask: every note is read.
        std::shared_lock lock(catalog_lock_);
        for (const auto& [path, file] : catalog_.files()) {
            if (file.kind == FileKind::Note) notes.insert(path);
        }
    }
    return notes;
}

// Reads and parses the note, then resolves its links under the catalog lock, splitting them into
// outgoing and unresolved. For backlinks, it reparses each candidate and keeps only the links that
// resolve to this note from that source.
Outcome<NoteLinks> Workspace::links(std::string_view path) const {
    auto note = store_.read(path);
    // A failed read returns before waiting for the listing.
    if (!note) return note.failure();
    wait_until_listed();
    const std::string self(note->path);
    NoteSyntax syntax = parse_note(note->text);
    NoteLinks links;
    {
        std::shared_lock lock(catalog_lock_);
        const LinkResolver& resolver = catalog_.resolver();
        for (const Link& link : syntax.links) {
            OutgoingLink out{link.kind,
                             link.target,
                             link.fragment,
                             link.label,
                             link.embed,
                             link.line,
                             resolver.resolve(link, self)};
            (out.path ? links.outgoing : links.unresolved).push_back(std::move(out));
        }
    }
    for (const auto& source : linking_notes({note_key(self)})) {
        // A note's links to itself appear only as outgoing links.
        if (source == self) continue;
        auto other = store_.read(source);
        if (!other) continue;
        NoteSyntax theirs = parse_note(other->text);
        // The lock is taken per source after the file read, so no read happens under it.
        std::shared_lock lock(catalog_lock_);
        for (const Link& link : theirs.links) {
            if (catalog_.resolver().resolve(link, source) != self) continue;
            links.backlinks.push_back(Backlink{source, title_of(source), link.line,
                                               link_context(other->text, link.begin, link.end)});
        }
    }
    return links;
}

// An empty from is allowed and not checked. When nothing resolves, a path for a new note is
// proposed instead.
Outcome<Resolution> Workspace::resolve(LinkKind kind, std::string_view target,
                                       std::string_view from) const {
    FolderState now = state();
    if (!now.ready()) return now.refusal();
    if (!from.empty()) {
        auto checked = check_path(from);
        if (!checked) return checked.failure();
    }
    // Waits so the resolver sees the full catalog.
    wait_until_listed();
    Resolution resolution;
    {
        std::shared_lock lock(catalog_lock_);
        resolution.path = catalog_.resolver().resolve(kind, target, from);
    }
    if (!resolution.path) resolution.create = new_note_path(kind, target, from);
    return resolution;
}

Outcome<TagList> Workspace::tags() const {
    FolderState now = state();
    if (!now.ready()) return now.refusal();
    TagList list;
    list.indexing = indexing();
    auto index = this->index();
    // With no index the answer is an empty list flagged as indexing, not a failure.
    if (!index) {
        list.indexing = true;
        return list;
    }
    auto counts = index->tag_counts();
    if (!counts) return counts.failure();
    list.tags = std::move(*counts);
    return list;
}

Outcome<SearchAnswer> Workspace::search(const SearchRequest& request) const {
    FolderState now = state();
    if (!now.ready()) return now.refusal();
    // A query that cannot be searched is refused even while there is no index to search.
    auto expression = to_match_expression(request.query);
    if (!expression) return expression.failure();
    SearchAnswer answer;
    // indexing reflects the build state, and it is forced true below when there is no index.
    answer.indexing = indexing();
    auto index = this->index();
    if (!index) {
        answer.indexing = true;
        return answer;
    }
    auto page = index->search(request);
    if (!page) return page.failure();
    answer.page = std::move(*page);
    return answer;
}

Outcome<std::vector<TitleMatch>> Workspace::titles(std::string_view typed,
                                                   std::size_t limit) const {
    FolderState now = state();
    if (!now.ready()) return now.refusal();
    wait_until_listed();
    // Paths are copied under the lock and titles are computed after it is released.
    std::vector<std::string> paths;
    std::vector<std::string> names;
    {
        std::shared_lock lock(catalog_lock_);
        paths.reserve(catalog_.note_count());
        for (const auto& [path, file] : catalog_.files()) {
            if (file.kind == FileKind::Note) paths.push_back(path);
        }
    }
    names.reserve(paths.size());
    std::vector<TitleEntry> entries;
    entries.reserve(paths.size());
    for (const auto& path : paths) names.push_back(title_of(path));
    for (std::size_t i = 0; i < paths.size(); ++i) entries.push_back({paths[i], names[i]});
    std::vector<TitleMatch> matches;
    // ranked.index points into entries, which share their order with paths and names.
    for (const RankedTitle& ranked : rank_titles(typed, entries, limit)) {
        matches.push_back(TitleMatch{paths[ranked.index], names[ranked.index], ranked.match.score,
                                     ranked.match.positions});
    }
    return matches;
}

}  // namespace korvi_server
