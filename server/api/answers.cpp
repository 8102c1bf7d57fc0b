/*
 * Turns the notes part's result values into the JSON bodies and responses the API routes send, and
 * reads the If-Match header that guards saves. Most functions copy one struct's fields into a
 * nlohmann object, building each nested list as an array first so that an empty list is sent as []
 * rather than null. The response helpers add a status and an ETag made by quoted_tag, and send
 * every failure through refusal or Response::error. A Stale save gets an extra "current" member
 * holding the note as it is now. Routes call if_match_tag before scheduling any save, so a
 * malformed header is refused before the workspace is reached.
 */
#include "api/answers.hpp"

#include <fmt/format.h>

#include "markdown/note_syntax.hpp"
#include "store/note_path.hpp"
#include "store/version_tag.hpp"

namespace korvi_server {

namespace {

// Only Wiki gets its own name; every other kind is reported as "markdown".
const char* link_kind(LinkKind kind) {
    return kind == LinkKind::Wiki ? "wiki" : "markdown";
}

// Shared by both halves of listing_json: with `notes` set, each entry also gets a title derived
// from its path by title_of, so attachments carry only path, mtime and size.
nlohmann::json listed_json(const std::vector<ListedFile>& files, bool notes) {
    nlohmann::json list = nlohmann::json::array();
    for (const ListedFile& file : files) {
        nlohmann::json entry = {{"path", file.path}};
        if (notes) entry["title"] = title_of(file.path);
        entry["mtime"] = file.mtime_ms;
        entry["size"] = file.size;
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace

// The full note including its text; note_response also puts the same tag into the ETag header.
nlohmann::json note_json(const Note& note) {
    return {{"path", note.path}, {"title", note.title},    {"text", note.text},
            {"tag", note.tag},   {"mtime", note.mtime_ms}, {"size", note.size}};
}

// The same fields as note_json without the text.
nlohmann::json saved_json(const Saved& saved) {
    return {{"path", saved.path},
            {"title", saved.title},
            {"tag", saved.tag},
            {"mtime", saved.mtime_ms},
            {"size", saved.size}};
}

// deleted_at goes out under the camel-case key "deletedAt".
nlohmann::json trash_item_json(const TrashItem& item) {
    return {{"id", item.id},
            {"path", item.path},
            {"kind", item.kind},
            {"deletedAt", item.deleted_at},
            {"size", item.size}};
}

// Flattens the report: the nested `moved` record supplies from, to and kind at the top level, and
// its file list becomes the "moved" array.
nlohmann::json move_json(const MoveReport& report) {
    nlohmann::json moved = nlohmann::json::array();
    for (const MovedFile& file : report.moved.moved) {
        nlohmann::json entry = {{"from", file.from}, {"to", file.to}};
        // A moved file gets a "tag" key only when its optional holds one.
        if (file.tag) entry["tag"] = *file.tag;
        moved.push_back(std::move(entry));
    }
    nlohmann::json rewritten = nlohmann::json::array();
    for (const RewrittenNote& note : report.rewritten) {
        rewritten.push_back({{"path", note.path}, {"tag", note.tag}, {"links", note.links}});
    }
    nlohmann::json skipped = nlohmann::json::array();
    for (const SkippedNote& note : report.skipped) {
        skipped.push_back({{"path", note.path}, {"reason", note.reason}});
    }
    return {{"from", report.moved.from}, {"to", report.moved.to},
            {"kind", report.moved.kind}, {"moved", moved},
            {"rewritten", rewritten},    {"skipped", skipped}};
}

// Outgoing and unresolved links go through one lambda so both arrays share the same entry shape.
nlohmann::json links_json(const NoteLinks& links, bool indexing) {
    auto link_json = [](const OutgoingLink& link) {
        nlohmann::json entry = {{"kind", link_kind(link.kind)}, {"target", link.target}};
        // "path" appears only when the optional holds one and "fragment" only when it is
        // non-empty; label, line and embed are always sent.
        if (link.path) entry["path"] = *link.path;
        if (!link.fragment.empty()) entry["fragment"] = link.fragment;
        entry["label"] = link.label;
        entry["line"] = link.line;
        entry["embed"] = link.embed;
        return entry;
    };
    nlohmann::json outgoing = nlohmann::json::array();
    for (const auto& link : links.outgoing) outgoing.push_back(link_json(link));
    nlohmann::json unresolved = nlohmann::json::array();
    for (const auto& link : links.unresolved) unresolved.push_back(link_json(link));
    nlohmann::json backlinks = nlohmann::json::array();
    for (const Backlink& link : links.backlinks) {
        backlinks.push_back({{"path", link.path},
                             {"title", link.title},
                             {"line", link.line},
                             {"context", link.context}});
    }
    return {{"outgoing", outgoing},
            {"unresolved", unresolved},
            {"backlinks", backlinks},
            {"indexing", indexing}};
}

nlohmann::json search_json(const SearchAnswer& answer) {
    nlohmann::json results = nlohmann::json::array();
    for (const SearchHit& hit : answer.page.results) {
        nlohmann::json snippet = nlohmann::json::array();
        for (const SnippetPiece& piece : hit.snippet) {
            // Each piece becomes a two-element array rather than an object, e.g. text "plan"
            // marked true gives ["plan", true].
            snippet.push_back(nlohmann::json::array({piece.text, piece.marked}));
        }
        results.push_back({{"path", hit.path},
                           {"title", hit.title},
                           {"score", hit.score},
                           {"snippet", std::move(snippet)}});
    }
    // "total" is read from the page, separately from the results array, and "indexing" is always
    // sent here.
    return {{"indexing", answer.indexing}, {"total", answer.page.total}, {"results", results}};
}

nlohmann::json tags_json(const TagList& list) {
    nlohmann::json tags = nlohmann::json::array();
    for (const TagCount& tag : list.tags) tags.push_back({{"tag", tag.tag}, {"count", tag.count}});
    nlohmann::json answer = {{"tags", tags}};
    // "indexing" is added only when true, unlike links_json and search_json, which always send it.
    if (list.indexing) answer["indexing"] = true;
    return answer;
}

nlohmann::json titles_json(const std::vector<TitleMatch>& matches) {
    nlohmann::json results = nlohmann::json::array();
    for (const TitleMatch& match : matches) {
        results.push_back({{"path", match.path},
                           {"title", match.title},
                           {"score", match.score},
                           {"positions", match.positions}});
    }
    return {{"results", results}};
}

nlohmann::json index_json(const IndexProgress& progress) {
    return {{"state", progress.state}, {"done", progress.done}, {"total", progress.total}};
}

nlohmann::json listing_json(const FolderListing& listing) {
    return {{"notes", listed_json(listing.notes, true)},
            {"attachments", listed_json(listing.attachments, false)},
            {"folders", listing.folders}};
}

nlohmann::json snapshots_json(const std::vector<SnapshotInfo>& snapshots) {
    nlohmann::json list = nlohmann::json::array();
    for (const SnapshotInfo& snapshot : snapshots) {
        list.push_back({{"id", snapshot.id},
                        {"at", snapshot.at},
                        {"size", snapshot.size},
                        {"tag", snapshot.tag}});
    }
    return {{"snapshots", list}};
}

nlohmann::json snapshot_json(const SnapshotText& snapshot) {
    return {
        {"id", snapshot.id}, {"at", snapshot.at}, {"tag", snapshot.tag}, {"text", snapshot.text}};
}

// Adds the quotes that if_match_tag strips, so a tag sent as an ETag comes back in If-Match in the
// same form.
std::string quoted_tag(std::string_view tag) {
    return fmt::format("\"{}\"", tag);
}

Response refusal(const Failure& failure) {
    // if_match_tag builds this failure with Fault::BadRequest, so it is caught by its code here to
    // answer 428 rather than whatever status Response::error would give.
    if (failure.code == "if-match-required") {
        return Response::error(428, failure.code, failure.message);
    }
    return Response::error(failure);
}

Response note_response(int status, const Note& note) {
    return Response::json(status, note_json(note)).header("ETag", quoted_tag(note.tag));
}

Response saved_response(const Guarded<Saved>& saved) {
    if (saved.outcome) {
        return Response::json(200, saved_json(*saved.outcome))
            .header("ETag", quoted_tag(saved.outcome->tag));
    }
    // This local name hides the function refusal, which is why the next line calls it through the
    // namespace.
    const Failure& refusal = saved.outcome.failure();
    // Only a Stale failure carries the current note; every other refusal is answered plainly.
    if (refusal.fault != Fault::Stale) return korvi_server::refusal(refusal);
    // Stays JSON null when no current note came back, so the client still gets a "current" key.
    nlohmann::json current = nullptr;
    if (saved.current) {
        current = {{"text", saved.current->text},
                   {"tag", saved.current->tag},
                   {"mtime", saved.current->mtime_ms}};
    }
    return Response::error(refusal, {{"current", current}});
}

Outcome<std::optional<std::string>> if_match_tag(std::optional<std::string_view> header) {
    // A missing header is a success holding an empty optional; each route decides for itself
    // whether a tag is required.
    if (!header) return std::optional<std::string>();
    std::string_view value = *header;
    // Spaces and tabs are trimmed at both ends before the value is examined.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value == "*") {
        return failure(Fault::BadRequest, "if-match-required",
                       "A save must name the version it was based on (If-Match: \"<tag>\"), "
                       "not \"*\".");
    }
    // The weak prefix is dropped and the quotes removed only when both ends have one, e.g.
    // W/"0123456789abcdef" becomes 0123456789abcdef; an unquoted value goes on to the tag check as
    // it is.
    if (value.starts_with("W/")) value.remove_prefix(2);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    // Whatever remains must pass is_version_tag, so a header holding any other text gets
    // bad-request.
    if (!is_version_tag(value)) {
        return failure(Fault::BadRequest, "bad-request",
                       "If-Match must hold a version tag: 16 hexadecimal digits in quotes.");
    }
    return std::optional<std::string>(std::string(value));
}

}  // namespace korvi_server
