// A move that keeps links working: the notes that link to what moves are found first (from the
// index, and by reading every note it does not hold as it is now), then the files move, then each
// of those notes gets its links rewritten with a compare-and-swap save. A note that changed in
// between, or cannot be written, keeps its text and is reported as skipped; the move stands.
#include <fmt/format.h>

#include "markdown/link_rewriter.hpp"
#include "notes/workspace.hpp"
#include "store/file_ops.hpp"
#include "store/note_path.hpp"

namespace korvi_server {

namespace {

// Enough to find the links of a note too large to be saved, so that it is reported.
constexpr std::size_t kLargestNoteRead = 64 * 1024 * 1024;

}  // namespace

Outcome<MoveReport> Workspace::move(std::string_view from_path, std::string_view to_path) {
    auto from_checked = check_path(from_path);
    if (!from_checked) return from_checked.failure();
    auto to_checked = check_path(to_path);
    if (!to_checked) return to_checked.failure();
    const std::string from(from_path), to(to_path);
    wait_until_listed();
    std::lock_guard change(change_lock_);

    // What moves, as known before the move.
    LinkResolver before;
    PathMoves planned;
    std::vector<std::string> moving_notes;
    {
        std::shared_lock lock(catalog_lock_);
        before = catalog_.resolver();
        if (const CatalogFile* file = catalog_.find(from)) {
            planned.add_file(from, to);
            if (file->kind == FileKind::Note) moving_notes.push_back(from);
        } else if (catalog_.has_folder(from)) {
            planned.add_folder(from, to);
            for (const auto& path : catalog_.files_below(from)) {
                if (catalog_.find(path)->kind == FileKind::Note) moving_notes.push_back(path);
            }
        }
    }
    std::set<std::string> linking;
    if (!planned.empty()) linking = linking_notes(keys_touched_by(before, planned));
    linking.insert(moving_notes.begin(), moving_notes.end());

    auto moved = store_.move(from, to);
    if (!moved) return moved.failure();
    PathMoves moves;
    if (moved->kind == "folder") {
        moves.add_folder(from, to);
    } else {
        moves.add_file(from, to);
    }
    const LinkResolver after = before.moved(moves);

    // The catalog learns of the move before the watcher reports it.
    std::vector<std::string> to_index;
    {
        std::unique_lock lock(catalog_lock_);
        // What the catalog did not know yet (just made by another program) comes with the
        // watcher's report.
        auto renamed = catalog_.rename(from, to);
        for (const auto& [old_path, new_path] : renamed) {
            to_index.push_back(old_path);
            to_index.push_back(new_path);
        }
        for (const MovedFile& file : moved->moved) {
            CatalogFile* entry = catalog_.find(file.to);
            if (entry != nullptr && file.tag && entry->kind == FileKind::Note)
                entry->tag = *file.tag;
        }
    }
    queue_index(to_index);
    nlohmann::json renamed = {{"from", from}, {"to", to}, {"kind", moved->kind}};
    if (moved->kind == "note" && !moved->moved.empty() && moved->moved.front().tag) {
        renamed["tag"] = *moved->moved.front().tag;
    }
    emit("renamed", std::move(renamed));

    MoveReport report{std::move(*moved), {}, {}};
    for (const std::string& was : linking) {
        const std::string now = moves.apply(was);
        auto note = store_.read(now);
        if (!note) {
            if (note.failure().code == "not-found" || note.failure().code == "bad-path") continue;
            // Not text, or too large to save: say so only when it does link to what moved.
            auto root = NotesRoot::open(options_.folder);
            auto at = root ? root->locate(now) : Outcome<Location>(root.failure());
            if (!at) continue;
            auto bytes = read_file(at->real, kLargestNoteRead, now);
            if (!bytes) continue;
            if (rewrite_links(bytes->bytes, was, before, after, moves).links == 0) continue;
            report.skipped.push_back(SkippedNote{now, note.failure().message});
            continue;
        }
        LinkRewrite rewrite = rewrite_links(note->text, was, before, after, moves);
        if (rewrite.links == 0) continue;
        auto saved = store_.save(now, rewrite.text, note->tag);
        if (!saved.outcome) {
            const Failure& refusal = saved.outcome.failure();
            report.skipped.push_back(SkippedNote{now, refusal.code == "stale"
                                                          ? "changed while the links were rewritten"
                                                          : refusal.message});
            continue;
        }
        const Saved& done = *saved.outcome;
        report.rewritten.push_back(RewrittenNote{now, done.tag, rewrite.links});
        for (MovedFile& file : report.moved.moved) {
            if (file.to == now) file.tag = done.tag;
        }
        file_appeared(
            now, CatalogFile{FileKind::Note, FileStamp{done.mtime_ms, done.size}, done.tag, false});
    }
    return report;
}

}  // namespace korvi_server
