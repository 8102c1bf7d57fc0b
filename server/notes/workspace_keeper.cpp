// The keeper thread: lists the folder at start, opens the index and brings it up to date (notes
// whose stamp the index already holds are skipped), then applies the watcher's batches and
// indexes what changed, batches first so that events are not held up by indexing.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>

#include "notes/note_facts.hpp"
#include "notes/workspace.hpp"

namespace korvi_server {

namespace {

using Clock = std::chrono::steady_clock;

// The keeper's niceness once the folder is listed (Linux gives each thread its own).
constexpr int kKeeperNice = 10;

// Whole milliseconds since the given steady-clock point, truncated. It is used only for the
// timings in the log lines.
long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

}  // namespace

// Lists the folder, lowers this thread's priority, opens the index, then loops until stopping_. A
// waiting watcher batch is always taken before any indexing, and index_some does one slice per
// turn, so the loop checks for batches again between slices.
void Workspace::keep() {
    // Listing runs before the niceness is lowered, so only the index work runs at kKeeperNice.
    list_folder();
    // From here on this thread works in the background: indexing yields the processor to the
    // requests (the first note list, searches) rather than competing with them.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kKeeperNice);
    // If the folder is not ready or the index fails to open, the queue stays empty and the loop
    // sleeps until a batch or a stop arrives.
    open_index();
    while (true) {
        std::unique_lock lock(queue_lock_);
        queue_signal_.wait(lock,
                           [this] { return stopping_ || !batches_.empty() || !to_index_.empty(); });
        // Stopping wins over pending work: queued batches and paths are dropped.
        if (stopping_) return;
        if (!batches_.empty()) {
            ChangeBatch batch = std::move(batches_.front());
            batches_.pop_front();
            // busy_ is set under the same lock that removed the batch, so settle() never sees an
            // empty queue while a batch is still being applied.
            busy_ = true;
            lock.unlock();
            // The batch is applied without queue_lock_, so the watcher can queue more batches
            // meanwhile.
            reconcile(std::move(batch));
            lock.lock();
            busy_ = false;
            // Wakes settle() and wait_until_indexed(), which wait on this same signal for busy_ to
            // clear.
            queue_signal_.notify_all();
            continue;
        }
        lock.unlock();
        index_some();
    }
}

// listed_ becomes true even when the scan fails, which leaves the catalog as it was, so callers of
// wait_until_listed are released in either case.
void Workspace::list_folder() {
    const auto start = Clock::now();
    remember_state();
    auto listing = store_.scan();
    std::size_t notes = 0;
    {
        std::unique_lock lock(catalog_lock_);
        if (listing) {
            catalog_.replace(*listing);
            notes = catalog_.note_count();
        }
        listed_ = true;
    }
    listed_signal_.notify_all();
    if (listing) {
        log(fmt::format("notes folder {}: {} notes, {} attachments, {} folders, listed in {} ms",
                        options_.folder, notes, listing->attachments.size(),
                        listing->folders.size(), elapsed_ms(start)));
    }
}

// Has three outcomes: folder not ready, index unopenable, or opened. The first two reset the build
// and empty the queue without touching index_. The third publishes the index and queues the union
// of the paths the index holds and the notes in the catalog.
void Workspace::open_index() {
    if (!state().ready()) {
        std::lock_guard lock(queue_lock_);
        build_ = Build{};
        to_index_.clear();
        return;  // opened once the folder is there (the watcher says so with a resync)
    }
    auto opened = SearchIndex::open(options_.index_file);
    if (!opened) {
        log(fmt::format("search index {}: cannot be opened: {}", options_.index_file.string(),
                        opened.failure().message));
        std::lock_guard lock(queue_lock_);
        build_ = Build{};
        to_index_.clear();
        return;
    }
    std::shared_ptr<SearchIndex> index = std::move(*opened);
    std::vector<std::string> indexed;
    // If the index cannot list its paths, nothing stale is queued for removal.
    if (auto paths = index->paths()) indexed = std::move(*paths);
    std::vector<std::string> notes;
    {
        // Note paths are copied out so that no index work runs under the catalog lock.
        std::shared_lock lock(catalog_lock_);
        for (const auto& [path, file] : catalog_.files()) {
            if (file.kind == FileKind::Note) notes.push_back(path);
        }
    }
    if (index->storage() == Storage::Memory) {
        log(fmt::format("search index: kept in memory ({}); indexing {} notes", index->note(),
                        notes.size()));
    } else if (index->fresh()) {
        log(fmt::format("search index {}: building{}; indexing {} notes",
                        options_.index_file.string(),
                        index->note().empty() ? "" : " (" + index->note() + ")", notes.size()));
    } else {
        log(fmt::format("search index {}: reused ({} notes in it); checking {} notes for changes",
                        options_.index_file.string(), indexed.size(), notes.size()));
    }
    {
        std::lock_guard lock(index_lock_);
        // index_ is published before the queue is filled, so index_some finds it once woken.
        index_ = index;
    }
    bool nothing_to_do;
    {
        std::lock_guard lock(queue_lock_);
        // A path that is both indexed and in the catalog is queued once. Indexed paths the catalog
        // lacks are removed by index_one. Example: the index holds a and b, the catalog holds b
        // and c, so the queue is {a, b, c} and the total is 3.
        to_index_.insert(indexed.begin(), indexed.end());  // those no longer there are removed
        to_index_.insert(notes.begin(), notes.end());
        build_ = Build{!to_index_.empty(), 0, to_index_.size(), 0};
        build_started_ = Clock::now();
        nothing_to_do = to_index_.empty();
        queue_signal_.notify_all();
    }
    // With an empty queue index_some never runs, so "ready" must be reported here.
    if (nothing_to_do) {
        log("search index: ready (no notes)");
        report_progress(true);
    }
}

// Takes up to options_.index_batch paths and indexes them in a single index batch. It marks
// catalog entries indexed only after the commit, then updates the build counts, or rebuilds
// everything if the index reports damage.
void Workspace::index_some() {
    std::shared_ptr<SearchIndex> index = this->index();
    std::vector<std::string> paths;
    {
        std::lock_guard lock(queue_lock_);
        // Without an index the queue is dropped, so the keeper loop does not keep waking for paths
        // it cannot index.
        if (!index) {
            to_index_.clear();
            build_.active = false;
            return;
        }
        auto it = to_index_.begin();
        while (it != to_index_.end() && paths.size() < options_.index_batch) {
            paths.push_back(*it);
            it = to_index_.erase(it);
        }
        // Set under the lock that took the paths, so wait_until_indexed never sees an empty queue
        // while these are in flight.
        indexing_now_ = !paths.empty();
    }
    if (paths.empty()) return;
    Status begun = index->begin_batch();
    std::size_t done = 0;
    std::size_t read = 0;
    std::vector<IndexedNote> marks;
    for (const auto& path : paths) {
        {
            std::lock_guard lock(queue_lock_);
            // Checked before each note, so a new batch waits for at most one note to be indexed.
            if (stopping_ || !batches_.empty()) {
                // Put the rest back: stopping, or a batch of changes goes first.
                to_index_.insert(paths.begin() + static_cast<std::ptrdiff_t>(done), paths.end());
                break;
            }
        }
        if (index_one(*index, path, marks)) ++read;
        ++done;
    }
    // If no batch could be begun, the writes already made stand and the marks are kept.
    Status committed = begun ? index->commit_batch() : Status(Done{});
    if (!committed) {
        index->rollback_batch();
        log(fmt::format("search index: could not save a batch: {}", committed.failure().message));
        // With the commit rolled back, no note of this slice is marked indexed, so linking_notes
        // keeps reading them from their files.
        marks.clear();
    }
    // Only now can readers of the index see these notes: from here on, questions about them
    // (which notes link here?) go to the index rather than to the files.
    {
        std::unique_lock lock(catalog_lock_);
        for (const IndexedNote& mark : marks) {
            CatalogFile* file = catalog_.find(mark.path);
            // The stamp recorded when the note was read must still match the catalog's; a note
            // changed since then stays unindexed.
            if (file == nullptr || !(file->stamp == mark.stamp)) continue;  // changed since
            if (!file->tag.empty() && file->tag != mark.tag) continue;
            file->tag = mark.tag;  // a tag not known yet is learnt on the way
            file->indexed = true;
        }
    }
    bool finished = false;
    {
        std::lock_guard lock(queue_lock_);
        indexing_now_ = false;
        queue_signal_.notify_all();
        if (build_.active) {
            // min stops done from passing total when paths were queued after the build began.
            build_.done = std::min(build_.total, build_.done + done);
            build_.read += read;
            if (to_index_.empty()) {
                build_.active = false;
                build_.done = build_.total;
                finished = true;
            }
        }
    }
    // On damage, index_ is cleared so readers fall back to the files. Every file is unmarked, then
    // open_index queues every note again and starts a new build count.
    if (index->damaged()) {
        log("search index: damaged on disk; building it afresh");
        {
            std::lock_guard lock(index_lock_);
            index_.reset();
        }
        index.reset();
        {
            std::unique_lock lock(catalog_lock_);
            for (const auto& path : catalog_.files_below("")) {
                if (auto* file = catalog_.find(path)) file->indexed = false;
            }
        }
        open_index();
        return;
    }
    // The build is copied under the lock so the log line sees consistent numbers.
    if (finished) {
        Build build;
        {
            std::lock_guard lock(queue_lock_);
            build = build_;
        }
        log(fmt::format("search index: ready ({} notes checked, {} read, in {} ms)", build.total,
                        build.read, elapsed_ms(build_started_)));
        // Reading thousands of notes left the allocator holding freed memory: give it back.
        ::malloc_trim(0);
    }
    // Forced on completion, so the final "ready" is never lost to throttling.
    report_progress(finished);
}

// Returns true when the note's file was read (counted as build_.read) and false when no read was
// needed. Paths that are unknown or are not notes are removed from the index. Marks are collected
// for index_some to apply after the commit.
bool Workspace::index_one(SearchIndex& index, const std::string& path,
                          std::vector<IndexedNote>& marks) {
    std::optional<CatalogFile> known;
    {
        std::shared_lock lock(catalog_lock_);
        // The entry is copied so the lock is released before any file or index work.
        if (const CatalogFile* file = catalog_.find(path)) known = *file;
    }
    if (!known || known->kind != FileKind::Note) {
        (void)index.remove(path);
        return false;
    }
    auto mark = [&](const FileStamp& stamp, const std::string& tag) {
        marks.push_back(IndexedNote{path, stamp, tag});
    };
    auto stamp = index.stamp(path);
    // The note counts as unchanged when the index's stamp matches the catalog's mtime and size. It
    // is then marked with the index's tag without being read.
    if (stamp && *stamp && (*stamp)->mtime_ms == known->stamp.mtime_ms &&
        (*stamp)->size == static_cast<std::int64_t>(known->stamp.size)) {
        mark(known->stamp, (*stamp)->tag);
        return false;
    }
    auto note = store_.read(path);
    if (!note) {
        (void)index.remove(path);  // gone, or not text: nothing to search in
        return true;
    }
    // The stamp comes from what was read, not from the catalog, so a note changed since listing
    // fails the check in index_some.
    NoteStamp indexed{note->mtime_ms, static_cast<std::int64_t>(note->size), note->tag};
    if (index.put(note_facts(path, indexed, note->text))) {
        // If the put fails, no mark is made and the note stays unindexed, yet it still counts as
        // read.
        mark(FileStamp{note->mtime_ms, note->size}, note->tag);
    }
    return true;
}

// Unless forced, it emits only while building and at most once per options_.progress_interval.
// index_progress takes queue_lock_ itself, so it is called after the block.
void Workspace::report_progress(bool force) {
    IndexProgress progress;
    {
        std::lock_guard lock(queue_lock_);
        const auto now = Clock::now();
        if (!force && (!build_.active || now - last_progress_ < options_.progress_interval)) {
            return;
        }
        last_progress_ = now;
    }
    progress = index_progress();
    emit("index", {{"state", progress.state}, {"done", progress.done}, {"total", progress.total}});
}

IndexProgress Workspace::index_progress() const {
    std::lock_guard lock(queue_lock_);
    return IndexProgress{build_.active ? "building" : "ready", build_.done, build_.total};
}

bool Workspace::indexing() const {
    std::lock_guard lock(queue_lock_);
    return build_.active;
}

std::shared_ptr<SearchIndex> Workspace::index() const {
    std::lock_guard lock(index_lock_);
    return index_;
}

// Returns true once the queue, the batches and any slice in flight are all done, or the keeper is
// stopping. Returns false if the limit passes first.
bool Workspace::wait_until_indexed(std::chrono::milliseconds limit) const {
    std::unique_lock lock(queue_lock_);
    return queue_signal_.wait_for(lock, limit, [this] {
        return stopping_ || (!build_.active && to_index_.empty() && batches_.empty() && !busy_ &&
                             !indexing_now_);
    });
}

// Waits only for watcher batches to be applied, not for indexing.
void Workspace::settle() const {
    std::unique_lock lock(queue_lock_);
    queue_signal_.wait(lock, [this] { return stopping_ || (batches_.empty() && !busy_); });
}

}  // namespace korvi_server
