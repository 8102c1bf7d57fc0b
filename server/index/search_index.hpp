// The search index: for every note, its stamp, title, text, tags and links, kept in SQLite (FTS5)
// in the per-user cache folder. It is a cache of what the notes' files hold: deleting it loses
// nothing, and it is brought up to date incrementally (stamps tell which files changed).
//
// Threads: one writer thread calls put, remove and the batch calls; any number of threads read at
// once. Readers use connections of their own from a small pool, and the file is in WAL mode, so a
// search never waits for a batch being written (it sees the notes as of the last commit).
//
// When the cache folder cannot be written the index is a private temporary database on one
// connection: in memory up to its page cache, and beyond that in an already deleted file of the
// system's temporary folder, so memory stays bounded however many notes there are (a plain
// ":memory:" database would hold ~100 MiB for 10,000 notes). Readers then take turns with single
// writes (never with a whole batch) and see a batch's notes as they come in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/outcome.hpp"
#include "index/snippet_pieces.hpp"

namespace korvi_server {

// What a note's file was when it was indexed; the caller computes it and compares it at start to
// skip unchanged files.
struct NoteStamp {
    std::int64_t mtime_ms = 0;
    std::int64_t size = 0;
    std::string tag;  // the version tag

    bool operator==(const NoteStamp&) const = default;
};

struct LinkFact {
    std::string kind;    // "wiki" or "markdown"
    std::string target;  // as written
    std::string key;     // what backlinks are looked up by (the caller's choice)
    int line = 0;        // 1-based
};

struct NoteFacts {
    std::string path;
    NoteStamp stamp;
    std::string title;
    std::string body;               // the text to search
    std::vector<std::string> tags;  // as written; compared without ASCII letter case
    std::vector<LinkFact> links;
};

struct SearchRequest {
    std::string query{};              // as the person typed it
    std::string folder{};             // only notes inside this folder ("" for all)
    std::vector<std::string> tags{};  // only notes carrying every one of these tags
    int limit = 50;                   // 0 to 500: 0 gives only the total
    int offset = 0;
};

struct SearchHit {
    std::string path;
    std::string title;
    double score = 0;  // higher is better
    std::vector<SnippetPiece> snippet;
};

struct SearchPage {
    std::int64_t total = 0;  // every match, not only this page
    std::vector<SearchHit> results;
};

struct LinkSource {
    std::string path;  // the linking note
    std::string title;
    LinkFact link;
};

struct TagCount {
    std::string tag;
    std::int64_t count = 0;
};

enum class Storage {
    File,    // the cache file given to open
    Memory,  // a temporary database, gone when the index is closed
};

struct IndexOptions {
    int readers = 2;              // reader connections at most (more readers wait their turn)
    int writer_cache_kib = 2048;  // page cache of the writing connection
    int reader_cache_kib = 1024;  // page cache of each reading connection
    bool check_on_open = true;    // run SQLite's quick check on an existing file
};

struct MemoryUse {
    std::int64_t current = 0;  // bytes SQLite holds now, for every connection of the process
    std::int64_t peak = 0;     // the most it held since the process started
};

class SearchIndex {
  public:
    // Opens the index file, creating it and its folder as needed. A file of another schema
    // version, or one SQLite finds damaged, is deleted and started afresh; a file or folder that
    // cannot be written gives a temporary index (storage() and note() say so).
    static Outcome<std::unique_ptr<SearchIndex>> open(const std::filesystem::path& file,
                                                      const IndexOptions& options = {});
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    Storage storage() const;
    // What happened at open, for the log: why the index is in memory, or why the file was started
    // afresh. Empty when an existing index was opened as it was, or a new one created.
    const std::string& note() const;
    // True when the file was created or started afresh at open: every note must be indexed.
    bool fresh() const;
    // True once SQLite has reported the file damaged; close the index and open it again to start
    // afresh.
    bool damaged() const;

    // The writer's side. Outside a batch each call commits on its own.
    Status begin_batch();
    Status commit_batch();
    void rollback_batch();
    Status put(const NoteFacts& note);  // inserts, or replaces everything known of the path
    Status remove(std::string_view path);

    // The readers' side (any thread).
    Outcome<std::optional<NoteStamp>> stamp(std::string_view path) const;
    Outcome<std::vector<std::string>> paths() const;
    Outcome<SearchPage> search(const SearchRequest& request) const;
    Outcome<std::vector<LinkSource>> backlink_candidates(std::string_view key) const;
    Outcome<std::vector<TagCount>> tag_counts() const;  // a/b also counts for a; sorted by tag
    Outcome<std::vector<std::string>> notes_with_tag(std::string_view tag) const;  // a finds a/b

    MemoryUse memory() const;

  private:
    struct Impl;
    explicit SearchIndex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvi_server
