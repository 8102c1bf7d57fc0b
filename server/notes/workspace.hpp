// One notes folder at work: the store on disk, the catalog of its files (the note list, answered
// at once after start), the link resolver over them, the search index in the cache folder (built
// in the background, kept current incrementally), and the watcher whose batches become change
// events.
//
// Threads: every public call may come from any thread (the HTTP side calls from its workers).
// Inside, the watcher has its thread, and one keeper thread lists the folder at start, applies the
// watcher's batches, and is the index's only writer.
//
// Events: every change of the folder is announced once. Changes made through this class update
// the catalog before the watcher sees them, so the watcher's echo finds nothing new; changes by
// other programs are found by comparing what the watcher names with the catalog (a stat, and a
// read and hash only when the stat differs).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/outcome.hpp"
#include "index/search_index.hpp"
#include "markdown/note_syntax.hpp"
#include "notes/catalog.hpp"
#include "notes/note_event.hpp"
#include "store/note_store.hpp"
#include "watch/folder_watcher.hpp"

namespace korvi_server {

struct WorkspaceOptions {
    std::string folder;                // the notes folder (absolute)
    std::filesystem::path index_file;  // the search index's file
    EventSink events;                  // may be empty
    LogSink log;                       // may be empty
    WatchOptions watch{};
    std::function<std::int64_t()> clock{};             // for snapshots; the system clock when empty
    std::size_t index_batch = 250;                     // notes written to the index per transaction
    std::chrono::milliseconds progress_interval{250};  // index events at most this often
    std::size_t max_batch_events = 256;  // a batch that would say more: one resync instead
};

struct IndexProgress {
    std::string state = "building";  // "building" or "ready"
    std::size_t done = 0;
    std::size_t total = 0;
};

struct RewrittenNote {
    std::string path;
    std::string tag;
    int links = 0;
};

struct SkippedNote {
    std::string path;
    std::string reason;
};

struct MoveReport {
    Moved moved;
    std::vector<RewrittenNote> rewritten;
    std::vector<SkippedNote> skipped;
};

struct OutgoingLink {
    LinkKind kind = LinkKind::Wiki;
    std::string target;
    std::string fragment;
    std::string label;
    bool embed = false;
    int line = 0;
    std::optional<std::string> path;  // where it leads; none when it leads nowhere
};

struct Backlink {
    std::string path;
    std::string title;
    int line = 0;
    std::string context;
};

struct NoteLinks {
    std::vector<OutgoingLink> outgoing;    // resolved
    std::vector<OutgoingLink> unresolved;  // leading nowhere
    std::vector<Backlink> backlinks;
};

struct Resolution {
    std::optional<std::string> path;    // where the link leads
    std::optional<std::string> create;  // else where a new note for it would go
};

struct TagList {
    std::vector<TagCount> tags;
    bool indexing = false;
};

struct SearchAnswer {
    SearchPage page;
    bool indexing = false;
};

struct TitleMatch {
    std::string path;
    std::string title;
    int score = 0;
    std::vector<int> positions;
};

class Workspace {
  public:
    // Starts watching, then lists the folder and builds the index on the keeper thread. Returns
    // at once; calls that need the list wait for the first listing.
    explicit Workspace(WorkspaceOptions options);
    // Stops the watcher and the keeper; no event is sent after it returns.
    ~Workspace();
    // The same, for a workspace that is being replaced while requests may still hold it: they
    // still reach the files, but the catalog and index are no longer kept.
    void stop();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::string& folder() const { return options_.folder; }
    // The folder's state now (looks at the disk), and as last seen by the keeper (does not).
    FolderState state() const { return store_.state(); }
    FolderState last_state() const;
    IndexProgress index_progress() const;
    std::string watch_mode() const;
    std::string watch_reason() const;
    // Waits until the first listing is done (for tests and measurements).
    void wait_until_listed() const;
    // Waits until the index holds every note as the catalog knows it, or `limit` passed.
    bool wait_until_indexed(std::chrono::milliseconds limit) const;
    // Waits until the watcher's batches handed over so far are applied (for tests).
    void settle() const;

    Outcome<FolderListing> list() const;
    Outcome<Note> read(std::string_view path) const { return store_.read(path); }
    Outcome<Note> create(std::string_view path, std::string_view text, bool unique);
    Guarded<Saved> save(std::string_view path, std::string_view text, std::string_view tag);
    Guarded<TrashItem> remove(std::string_view path, std::optional<std::string_view> tag);
    // Moves, then rewrites the links of every note that links to what moved (and the moved notes'
    // own relative links), each with a compare-and-swap save.
    Outcome<MoveReport> move(std::string_view from, std::string_view to);
    Outcome<std::string> make_folder(std::string_view path);
    Outcome<std::string> remove_folder(std::string_view path);
    Outcome<StoredAttachment> store_attachment(std::optional<std::string_view> near,
                                               std::string_view name, std::string_view bytes);

    Outcome<std::vector<TrashItem>> trash_list() const { return store_.trash_list(); }
    Outcome<TrashEntry> trash_read(std::string_view id) const { return store_.trash_read(id); }
    Outcome<Restored> trash_restore(std::string_view id);
    Status trash_purge(std::string_view id) { return store_.trash_purge(id); }

    Outcome<std::vector<SnapshotInfo>> snapshots(std::string_view path) const {
        return store_.snapshots(path);
    }
    Outcome<SnapshotText> snapshot(std::string_view path, std::string_view id) const {
        return store_.snapshot(path, id);
    }
    Guarded<Saved> restore_snapshot(std::string_view path, std::string_view id,
                                    std::string_view tag);

    Outcome<NoteLinks> links(std::string_view path) const;
    Outcome<Resolution> resolve(LinkKind kind, std::string_view target,
                                std::string_view from) const;
    Outcome<TagList> tags() const;
    Outcome<SearchAnswer> search(const SearchRequest& request) const;
    Outcome<std::vector<TitleMatch>> titles(std::string_view typed, std::size_t limit) const;

  private:
    struct Build {
        bool active = false;
        std::size_t done = 0;
        std::size_t total = 0;
        std::size_t read = 0;  // notes read (the others' stamps were unchanged)
    };

    // The keeper thread and its steps (workspace_keeper.cpp).
    void keep();
    void list_folder();
    void open_index();
    void index_some();
    // A note the index holds once the batch is committed, as of this stamp and tag.
    struct IndexedNote {
        std::string path;
        FileStamp stamp;
        std::string tag;
    };
    // Whether the note had to be read.
    bool index_one(SearchIndex& index, const std::string& path, std::vector<IndexedNote>& marks);
    void report_progress(bool force);
    void queue_index(const std::string& path);
    void queue_index(const std::vector<std::string>& paths);

    // Applying changes to the catalog and announcing them (workspace_changes.cpp).
    void reconcile(ChangeBatch batch);
    void resync(const std::string& reason);
    void apply_rename(const Rename& rename, std::vector<NoteEvent>& events);
    void refresh(const NotesRoot& root, const std::string& path, std::vector<NoteEvent>& events);
    // A file changed or made here: into the catalog, and announced (created, or changed when its
    // tag differs from the one known; nothing when the catalog holds it as it is).
    void file_appeared(const std::string& path, CatalogFile file);
    void folders_appeared(const std::vector<std::string>& folders);
    std::optional<FileStamp> stamp_on_disk(std::string_view path) const;
    void emit(std::string name, nlohmann::json data) const;
    void log(const std::string& line) const;
    void remember_state();

    // The notes that may link to a file with one of these keys: those the index names, and
    // every note the index does not hold as it is now (workspace_links.cpp).
    std::set<std::string> linking_notes(const std::vector<std::string>& keys) const;
    std::shared_ptr<SearchIndex> index() const;
    bool indexing() const;

    WorkspaceOptions options_;
    NoteStore store_;

    // Changes of files made here and the applying of the watcher's batches, one at a time.
    mutable std::mutex change_lock_;

    mutable std::shared_mutex catalog_lock_;
    Catalog catalog_;
    FolderState last_state_;
    bool listed_ = false;
    mutable std::condition_variable_any listed_signal_;

    mutable std::mutex index_lock_;
    std::shared_ptr<SearchIndex> index_;

    mutable std::mutex queue_lock_;
    mutable std::condition_variable queue_signal_;
    std::deque<ChangeBatch> batches_;
    std::set<std::string> to_index_;
    Build build_;
    bool busy_ = false;          // the keeper is applying a batch
    bool indexing_now_ = false;  // ... or writing notes to the index
    bool stopping_ = false;
    std::chrono::steady_clock::time_point build_started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_progress_{};
    std::string last_watch_mode_;   // keeper thread only
    std::string final_watch_mode_;  // once the watcher is gone

    mutable std::mutex events_lock_;  // options_.events, emptied once stopped

    std::unique_ptr<FolderWatcher> watcher_;
    std::thread keeper_;
};

}  // namespace korvi_server
