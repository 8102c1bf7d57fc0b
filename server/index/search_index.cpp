/*
 * Keeps an SQLite full-text index of notes: open first tries the cache file, deleting and
 * rebuilding it once when it is of another version or damaged, and otherwise falls back to a
 * private temporary database. Impl owns one writer connection, guarded by writer_mutex, and a
 * bounded pool of reader connections that are leased and given back around each query. Every write
 * passes through write(), which runs it in its own transaction or, between begin_batch and
 * commit_batch or rollback_batch, under a savepoint. Every public call goes through guarded, which
 * turns SqliteError and bad_alloc into a Failure and keeps a sticky damaged flag.
 */
#include "index/search_index.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>

#include "index/index_schema.hpp"
#include "index/search_query.hpp"
#include "index/sqlite_connection.hpp"
#include "index/tag_names.hpp"

namespace korvi_server {
namespace {

namespace fs = std::filesystem;

// search clamps request.limit to 0..500, so 1000 becomes 500 and -5 becomes 0.
constexpr int kMaxLimit = 500;
constexpr int kSnippetTokens = 16;
// Each connection waits up to 5000 ms for a lock held by another connection instead of failing at
// once with SQLITE_BUSY.
constexpr const char* kBusyTimeout = "PRAGMA busy_timeout = 5000";

// The file could be opened but is not an index of this version: start it afresh.
struct OtherVersion {
    // The user_version that was read, 0 included; open puts it into the note.
    std::int64_t version;
};

void set_cache(Connection& db, int kib) {
    db.exec("PRAGMA cache_size = -" + std::to_string(std::max(kib, 64)));
    db.exec("PRAGMA mmap_size = 0");
}

// Opens the file for writing, checks what it holds and creates the tables when it holds none.
// Throws SqliteError (with damaged() for a damaged file) or OtherVersion.
std::unique_ptr<Connection> open_writer(const fs::path& file, const IndexOptions& options,
                                        bool& created) {
    // NOMUTEX leaves the connection unserialized, so each connection must be used by one thread at
    // a time; writer_mutex and the reader pool ensure that.
    auto db = std::make_unique<Connection>(
        file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (sqlite3_db_readonly(db->handle(), "main") == 1) {
        throw SqliteError(SQLITE_READONLY, "the file " + file.string() + " is read-only");
    }
    db->exec(kBusyTimeout);
    const std::int64_t version = db->number("PRAGMA user_version");
    const std::int64_t objects = db->number("SELECT count(*) FROM sqlite_schema");
    // Cases: version 0 with no objects is a new empty file and goes on; version 1 is this index;
    // version 0 with objects, as in an unrelated database, or any other version throws
    // OtherVersion.
    if (version != kSchemaVersion && (version != 0 || objects != 0)) throw OtherVersion{version};
    // A new file has nothing to check, so quick_check runs only on an existing index of this
    // version.
    if (version == kSchemaVersion && options.check_on_open) {
        const std::string verdict = db->text("PRAGMA quick_check");
        // Any verdict other than "ok" fails the open as SQLITE_CORRUPT.
        if (verdict != "ok") throw SqliteError(SQLITE_CORRUPT, "quick check: " + verdict);
    }
    const std::string mode = db->text("PRAGMA journal_mode = WAL");
    if (mode != "wal") {
        throw SqliteError(SQLITE_CANTOPEN,
                          "the file system does not allow WAL mode (" + mode + ")");
    }
    // In WAL mode NORMAL does not sync at every commit: a power loss can drop the latest commits,
    // and their stamps then no longer match, so those files are indexed again.
    db->exec("PRAGMA synchronous = NORMAL");
    // After a checkpoint the WAL file is cut back to 8 MiB (8 × 1024 × 1024 bytes).
    db->exec("PRAGMA journal_size_limit = 8388608");
    set_cache(*db, options.writer_cache_kib);
    // Reaching here with version 0 means an empty file, since the other version-0 case threw
    // above.
    created = version == 0;
    if (created) create_schema(*db);
    return db;
}

// Removes the file with SQLite's side files; the error_code overload makes a missing or
// undeletable file no error, and what remains is opened again by the next attempt.
void delete_index_files(const fs::path& file) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(fs::path(file.string() + suffix), ignored);
    }
}

// "/a/b//" gives "a/b"; "/" or "" gives "", which search takes as no folder filter.
std::string normalized_folder(std::string_view folder) {
    while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    return std::string(folder);
}

}  // namespace

struct SearchIndex::Impl {
    IndexOptions options;
    fs::path file;
    Storage storage = Storage::File;
    std::string note;
    bool fresh = false;
    // Atomic because readers on several threads set it through guarded, which is const.
    mutable std::atomic<bool> damaged{false};

    // The writer's connection (and, for a temporary index, everyone's).
    std::unique_ptr<Connection> writer;
    mutable std::mutex writer_mutex;
    // True from a successful begin_batch until commit or rollback; write() picks a savepoint or a
    // transaction by it and only changes it under writer_mutex.
    bool in_batch = false;

    // Reader connections not in use; at most options.readers exist at once.
    mutable std::mutex pool_mutex;
    mutable std::condition_variable pool_free;
    mutable std::vector<std::unique_ptr<Connection>> idle;
    // Counts every reader connection opened, whether idle or leased, and is only changed under
    // pool_mutex.
    mutable int readers_open = 0;

    // Every Lease must have given its connection back before this runs, since a Lease calls
    // give_back on this Impl.
    ~Impl() {
        idle.clear();
        writer.reset();
    }

    // Opened without CREATE, so the file must already exist, as it does once open_writer
    // succeeded; query_only makes any write statement on it fail.
    std::unique_ptr<Connection> open_reader() const {
        auto db = std::make_unique<Connection>(file.string(),
                                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        db->exec(kBusyTimeout);
        db->exec("PRAGMA query_only = 1");
        set_cache(*db, options.reader_cache_kib);
        return db;
    }

    // With readers = 2 and both leased, a third caller waits here until give_back. The count is
    // raised before the lock is released, so callers opening at the same time cannot pass the
    // limit; a failed open lowers it again and wakes one waiter to try.
    std::unique_ptr<Connection> take_reader() const {
        std::unique_lock lock(pool_mutex);
        pool_free.wait(lock, [&] { return !idle.empty() || readers_open < options.readers; });
        if (!idle.empty()) {
            auto db = std::move(idle.back());
            idle.pop_back();
            return db;
        }
        ++readers_open;
        lock.unlock();
        try {
            return open_reader();
        } catch (...) {
            lock.lock();
            --readers_open;
            pool_free.notify_one();
            throw;
        }
    }

    // Called from Lease's destructor, so the connection returns to the pool even when the work
    // threw.
    void give_back(std::unique_ptr<Connection> db) const {
        std::lock_guard lock(pool_mutex);
        idle.push_back(std::move(db));
        pool_free.notify_one();
    }

    // Runs work(connection) on a reader connection.
    template <class Work>
    auto read(Work&& work) const {
        // A temporary index has one connection, so a read takes the writer's lock for its whole
        // length; write() holds it only per call, so a read can run between two puts of a batch
        // and see the first one before commit.
        if (storage == Storage::Memory) {
            std::lock_guard lock(writer_mutex);
            return work(*writer);
        }
        struct Lease {
            const Impl& impl;
            std::unique_ptr<Connection> db;
            ~Lease() { impl.give_back(std::move(db)); }
        } lease{*this, take_reader()};
        return work(*lease.db);
    }

    // Runs work() and turns what it throws into a Failure.
    template <class T, class Work>
    Outcome<T> guarded(std::string_view doing, Work&& work) const {
        // Only SqliteError and bad_alloc become a Failure; anything else propagates to the caller.
        // The damaged flag is never cleared once set.
        try {
            return work();
        } catch (const SqliteError& error) {
            if (error.damaged()) damaged = true;
            // A full disk gets its own fault and code, so the caller can tell it from other
            // failures.
            if (error.code() == SQLITE_FULL) {
                return failure(Fault::DiskFull, "disk-full",
                               "The search index could not be written: the disk is full.");
            }
            return failure(
                Fault::Failed, "io-error",
                "The search index failed while " + std::string(doing) + ": " + error.what());
        } catch (const std::bad_alloc&) {
            return failure(Fault::Failed, "io-error",
                           "The search index ran out of memory while " + std::string(doing) + ".");
        }
    }

    // Runs work(writer) as one unit: inside a batch under a savepoint (a failed note leaves the
    // rest of the batch as it was), outside a batch as its own transaction.
    template <class Work>
    Status write(std::string_view doing, Work&& work) {
        // The lock is taken inside guarded, so a failure of the transaction statements becomes a
        // Failure too.
        return guarded<Done>(doing, [&]() -> Done {
            std::lock_guard lock(writer_mutex);
            Connection& db = *writer;
            // BEGIN IMMEDIATE takes the write lock at the start, so waiting for it happens under
            // the busy timeout before any change. In a batch, if put of the third note fails,
            // "ROLLBACK TO note; RELEASE note" undoes only that note and the first two stay in the
            // open transaction.
            db.exec(in_batch ? "SAVEPOINT note" : "BEGIN IMMEDIATE");
            try {
                work(db);
            } catch (...) {
                try {
                    // A failing rollback is swallowed so that the original exception is the one
                    // rethrown.
                    db.exec(in_batch ? "ROLLBACK TO note; RELEASE note" : "ROLLBACK");
                } catch (const SqliteError&) {
                    // The first error says what went wrong.
                }
                throw;
            }
            db.exec(in_batch ? "RELEASE note" : "COMMIT");
            return Done{};
        });
    }
};

SearchIndex::SearchIndex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SearchIndex::~SearchIndex() = default;

Outcome<std::unique_ptr<SearchIndex>> SearchIndex::open(const fs::path& file,
                                                        const IndexOptions& options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    // At least one reader, so take_reader cannot wait forever when options.readers is 0 or less.
    impl->options.readers = std::max(options.readers, 1);
    impl->file = file;

    std::string why_not_file;
    std::error_code error;
    // A bare file name has no parent to create; the error_code overload reports failure through
    // error instead of throwing.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), error);
    if (error) {
        why_not_file = "its folder cannot be created (" + error.message() + ")";
    } else {
        // At most two attempts: the first may delete a file of another version or a damaged one,
        // and the second opens a new empty file. If that too needs a restart, the loop ends
        // without a writer and the fallback below uses the restart reason. An SqliteError that is
        // not damage ends the loop at once.
        for (int attempt = 0; attempt < 2 && !impl->writer; ++attempt) {
            std::string restart;
            try {
                impl->writer = open_writer(file, impl->options, impl->fresh);
            } catch (const OtherVersion& other) {
                restart = "it was made by another version (" + std::to_string(other.version) + ")";
            } catch (const SqliteError& failed) {
                if (!failed.damaged()) {
                    why_not_file = failed.what();
                    break;
                }
                restart = std::string("it was damaged (") + failed.what() + ")";
            }
            if (!restart.empty()) {
                impl->note =
                    "The search index " + file.string() + " is built again: " + restart + ".";
                why_not_file = restart;
                delete_index_files(file);
            }
        }
    }
    // The note set during the attempts is replaced here, since the result is a temporary index.
    if (!impl->writer) {
        try {
            // The empty name is SQLite's private temporary database.
            impl->writer = std::make_unique<Connection>(
                "", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
            set_cache(*impl->writer, impl->options.writer_cache_kib);
            // The temporary database stays in its default journal mode; only the file index is
            // switched to WAL.
            create_schema(*impl->writer);
        } catch (const SqliteError& failed) {
            return failure(Fault::Failed, "io-error",
                           std::string("The search index cannot be opened: ") + failed.what());
        }
        impl->storage = Storage::Memory;
        // A temporary database is always empty at open, so every note must be indexed.
        impl->fresh = true;
        impl->note = "The search index cannot be kept in " + file.string() + " (" + why_not_file +
                     "): it is kept in memory (and the temporary folder beyond its cache) and "
                     "built again at every start.";
    }
    // Built with new because the constructor is private and make_unique could not call it.
    return std::unique_ptr<SearchIndex>(new SearchIndex(std::move(impl)));
}

Storage SearchIndex::storage() const {
    return impl_->storage;
}
const std::string& SearchIndex::note() const {
    return impl_->note;
}
bool SearchIndex::fresh() const {
    return impl_->fresh;
}
bool SearchIndex::damaged() const {
    return impl_->damaged;
}

Status SearchIndex::begin_batch() {
    return impl_->guarded<Done>("starting a batch", [&]() -> Done {
        std::lock_guard lock(impl_->writer_mutex);
        // A second begin_batch fails with an io-error Failure and leaves the open batch as it was.
        if (impl_->in_batch) throw SqliteError(SQLITE_MISUSE, "a batch is already open");
        impl_->writer->exec("BEGIN IMMEDIATE");
        impl_->in_batch = true;
        return Done{};
    });
}

Status SearchIndex::commit_batch() {
    return impl_->guarded<Done>("saving a batch", [&]() -> Done {
        std::lock_guard lock(impl_->writer_mutex);
        if (!impl_->in_batch) throw SqliteError(SQLITE_MISUSE, "no batch is open");
        try {
            impl_->writer->exec("COMMIT");
        } catch (const SqliteError&) {
            // A failed COMMIT can leave the transaction open, as after SQLITE_BUSY; then in_batch
            // stays true, so the caller may commit again or call rollback_batch. If SQLite already
            // ended it, the batch is over.
            if (sqlite3_get_autocommit(impl_->writer->handle())) impl_->in_batch = false;
            throw;
        }
        impl_->in_batch = false;
        return Done{};
    });
}

void SearchIndex::rollback_batch() {
    std::lock_guard lock(impl_->writer_mutex);
    if (!impl_->in_batch) return;
    // Cleared before the rollback, so later writes commit on their own even when ROLLBACK fails.
    impl_->in_batch = false;
    // ROLLBACK runs only while a transaction is open, since a failed commit may already have ended
    // it.
    if (!sqlite3_get_autocommit(impl_->writer->handle())) {
        try {
            impl_->writer->exec("ROLLBACK");
        } catch (const SqliteError&) {
            // Nothing more can be done; the next write starts from what is committed.
        }
    }
}

// An existing path keeps its id: its row is updated and its text, tags and links are deleted, then
// the code below inserts them again. A new path is inserted and gets its id from the rowid. An id
// of 0 means the path was not found.
Status SearchIndex::put(const NoteFacts& note) {
    return impl_->write("indexing " + note.path, [&](Connection& db) {
        Statement& find = db.prepare("SELECT id FROM notes WHERE path = ?1");
        std::int64_t id = 0;
        {
            ResetOnExit reset(find);
            find.bind(1, note.path);
            if (find.step()) id = find.number(0);
        }
        if (id != 0) {
            Statement& update = db.prepare(
                "UPDATE notes SET title = ?2, mtime = ?3, size = ?4, tag = ?5 WHERE id = ?1");
            ResetOnExit reset(update);
            update.bind(1, id);
            update.bind(2, note.title);
            update.bind(3, note.stamp.mtime_ms);
            update.bind(4, note.stamp.size);
            update.bind(5, note.stamp.tag);
            update.run();
            for (const char* sql :
                 {"DELETE FROM note_text WHERE rowid = ?1", "DELETE FROM note_tags WHERE note = ?1",
                  "DELETE FROM links WHERE note = ?1"}) {
                Statement& clear = db.prepare(sql);
                ResetOnExit reset_clear(clear);
                clear.bind(1, id);
                clear.run();
            }
        } else {
            Statement& insert = db.prepare(
                "INSERT INTO notes(path, title, mtime, size, tag) VALUES(?1, ?2, ?3, ?4, ?5)");
            ResetOnExit reset(insert);
            insert.bind(1, note.path);
            insert.bind(2, note.title);
            insert.bind(3, note.stamp.mtime_ms);
            insert.bind(4, note.stamp.size);
            insert.bind(5, note.stamp.tag);
            insert.run();
            // last_insert_rowid belongs to the connection; writer_mutex is held, so it is this
            // insert's rowid.
            id = sqlite3_last_insert_rowid(db.handle());
        }
        {
            // The text row's rowid equals notes.id; search joins the two tables on exactly that.
            Statement& text =
                db.prepare("INSERT INTO note_text(rowid, title, body) VALUES(?1, ?2, ?3)");
            ResetOnExit reset(text);
            text.bind(1, id);
            text.bind(2, searchable_text(note.title));
            text.bind(3, searchable_text(note.body));
            text.run();
        }
        // A tag is stored with each of its parents, so a/b also stores a; OR IGNORE keeps a
        // repeated pair, such as a reached from both a/b and a/c, from failing the note on a
        // constraint.
        Statement& tag = db.prepare("INSERT OR IGNORE INTO note_tags(note, tag) VALUES(?1, ?2)");
        for (const std::string& written : note.tags) {
            for (const std::string& name : tag_with_parents(normalized_tag(written))) {
                ResetOnExit reset(tag);
                tag.bind(1, id);
                tag.bind(2, name);
                tag.run();
            }
        }
        Statement& link = db.prepare(
            "INSERT INTO links(note, kind, target, key, line) VALUES(?1, ?2, ?3, ?4, ?5)");
        for (const LinkFact& fact : note.links) {
            ResetOnExit reset(link);
            link.bind(1, id);
            link.bind(2, fact.kind);
            link.bind(3, fact.target);
            link.bind(4, fact.key);
            link.bind(5, static_cast<std::int64_t>(fact.line));
            link.run();
        }
    });
}

Status SearchIndex::remove(std::string_view path) {
    return impl_->write("removing " + std::string(path), [&](Connection& db) {
        Statement& find = db.prepare("SELECT id FROM notes WHERE path = ?1");
        std::int64_t id = 0;
        {
            ResetOnExit reset(find);
            find.bind(1, path);
            // An unknown path returns from the work, so the empty transaction commits and the call
            // succeeds.
            if (!find.step()) return;
            id = find.number(0);
        }
        // The rows that refer to the note are deleted first, and the notes row last.
        for (const char* sql :
             {"DELETE FROM note_text WHERE rowid = ?1", "DELETE FROM note_tags WHERE note = ?1",
              "DELETE FROM links WHERE note = ?1", "DELETE FROM notes WHERE id = ?1"}) {
            Statement& clear = db.prepare(sql);
            ResetOnExit reset(clear);
            clear.bind(1, id);
            clear.run();
        }
    });
}

Outcome<std::optional<NoteStamp>> SearchIndex::stamp(std::string_view path) const {
    using Result = std::optional<NoteStamp>;
    return impl_->guarded<Result>("reading a stamp", [&] {
        return impl_->read([&](Connection& db) -> Result {
            Statement& query = db.prepare("SELECT mtime, size, tag FROM notes WHERE path = ?1");
            ResetOnExit reset(query);
            query.bind(1, path);
            if (!query.step()) return std::nullopt;
            // An unknown path gives an empty optional, not a Failure.
            return NoteStamp{query.number(0), query.number(1), query.text(2)};
        });
    });
}

Outcome<std::vector<std::string>> SearchIndex::paths() const {
    using Result = std::vector<std::string>;
    return impl_->guarded<Result>("listing notes", [&] {
        return impl_->read([&](Connection& db) {
            Result paths;
            Statement& query = db.prepare("SELECT path FROM notes ORDER BY path");
            ResetOnExit reset(query);
            while (query.step()) paths.push_back(query.text(0));
            return paths;
        });
    });
}

Outcome<SearchPage> SearchIndex::search(const SearchRequest& request) const {
    Outcome<std::string> match = to_match_expression(request.query);
    // A query that cannot be turned into an FTS5 expression fails here, before any connection is
    // taken.
    if (!match) return match.failure();
    const int limit = std::clamp(request.limit, 0, kMaxLimit);
    const int offset = std::max(request.offset, 0);

    // The filters, as SQL on the notes row n, with their parameters from ?2 on. A folder is a
    // range of paths: "a/b/" ≤ path < "a/b0" ('0' follows '/'), which no character of the folder's
    // name can widen the way LIKE's % and _ would.
    std::string filter;
    std::vector<std::string> values;
    const std::string folder = normalized_folder(request.folder);
    if (!folder.empty()) {
        filter += " AND n.path >= ?2 AND n.path < ?3";
        values = {folder + "/", folder + "0"};
    }
    std::vector<std::string> tags;
    for (const std::string& written : request.tags) {
        std::string tag = normalized_tag(written);
        if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) {
            tags.push_back(std::move(tag));
        }
    }
    for (const std::string& tag : tags) {
        values.push_back(tag);
        filter += " AND EXISTS(SELECT 1 FROM note_tags t WHERE t.note = n.id AND t.tag = ?" +
                  std::to_string(values.size() + 1) + ")";
    }
    // Placeholder numbering: with a folder and one tag, values holds 3, the tag is ?4, the limit
    // is ?5 and the offset ?6; with no filter the limit is ?2 and the offset ?3.
    const std::string limit_at = std::to_string(values.size() + 2);
    const std::string offset_at = std::to_string(values.size() + 3);
    // Matching rows come from the text table first (CROSS JOIN keeps that order); titles weigh ten
    // times the body. Snippets are made only for the page, not for every match. The snippets'
    // MATCH runs once, with the page joined to it: looked up row by row from the page, FTS5 would
    // evaluate the whole query again for each row (for a prefix of a common word, merging every
    // matching term's list each time: 20 results took ~2 s on 10,000 notes instead of ~0.25 s).
    const std::string matching =
        " FROM note_text CROSS JOIN notes n ON n.id = note_text.rowid"
        " WHERE note_text MATCH ?1" +
        filter;
    // With no filter the count needs no join with notes.
    const std::string count_sql = filter.empty()
                                      ? "SELECT count(*) FROM note_text WHERE note_text MATCH ?1"
                                      : "SELECT count(*)" + matching;
    const std::string page_sql =
        "WITH page AS MATERIALIZED (SELECT n.id AS id, n.path AS path, n.title AS title,"
        " bm25(note_text, 10.0, 1.0) AS rank" +
        matching + " ORDER BY rank, n.path LIMIT ?" + limit_at + " OFFSET ?" + offset_at +
        ")"
        " SELECT page.path, page.title, page.rank,"
        " snippet(note_text, 1, char(2), char(3), '…', " +
        std::to_string(kSnippetTokens) +
        ")"
        " FROM note_text CROSS JOIN page ON page.id = note_text.rowid"
        " WHERE note_text MATCH ?1 ORDER BY page.rank, page.path";

    const auto bind_all = [&](Statement& statement) {
        statement.bind(1, *match);
        for (std::size_t i = 0; i < values.size(); ++i) {
            statement.bind(static_cast<int>(i + 2), values[i]);
        }
    };
    return impl_->guarded<SearchPage>("searching", [&] {
        return impl_->read([&](Connection& db) {
            SearchPage page;
            {
                Statement& count = db.prepare(count_sql);
                ResetOnExit reset(count);
                bind_all(count);
                if (count.step()) page.total = count.number(0);
            }
            // Nothing to fetch: with limit 0, or with 12 matches and offset 20, the page has only
            // its total.
            if (limit == 0 || offset >= page.total) return page;
            Statement& query = db.prepare(page_sql);
            ResetOnExit reset(query);
            bind_all(query);
            query.bind(static_cast<int>(values.size() + 2), static_cast<std::int64_t>(limit));
            query.bind(static_cast<int>(values.size() + 3), static_cast<std::int64_t>(offset));
            while (query.step()) {
                page.results.push_back(
                    {query.text(0), query.text(1), -query.real(2), snippet_pieces(query.text(3))});
            }
            return page;
        });
    });
}

Outcome<std::vector<LinkSource>> SearchIndex::backlink_candidates(std::string_view key) const {
    using Result = std::vector<LinkSource>;
    return impl_->guarded<Result>("looking up links", [&] {
        return impl_->read([&](Connection& db) {
            Result found;
            Statement& query = db.prepare(
                "SELECT n.path, n.title, l.kind, l.target, l.key, l.line"
                " FROM links l JOIN notes n ON n.id = l.note"
                " WHERE l.key = ?1 ORDER BY n.path, l.line");
            ResetOnExit reset(query);
            query.bind(1, key);
            while (query.step()) {
                found.push_back({query.text(0), query.text(1),
                                 LinkFact{query.text(2), query.text(3), query.text(4),
                                          static_cast<int>(query.number(5))}});
            }
            return found;
        });
    });
}

Outcome<std::vector<TagCount>> SearchIndex::tag_counts() const {
    using Result = std::vector<TagCount>;
    return impl_->guarded<Result>("counting tags", [&] {
        return impl_->read([&](Connection& db) {
            Result counts;
            Statement& query =
                db.prepare("SELECT tag, count(*) FROM note_tags GROUP BY tag ORDER BY tag");
            ResetOnExit reset(query);
            while (query.step()) counts.push_back({query.text(0), query.number(1)});
            return counts;
        });
    });
}

Outcome<std::vector<std::string>> SearchIndex::notes_with_tag(std::string_view tag) const {
    using Result = std::vector<std::string>;
    // Normalized with the same function put uses, so "a" finds every note that stored a, a/b
    // included.
    const std::string name = normalized_tag(tag);
    return impl_->guarded<Result>("listing a tag's notes", [&] {
        return impl_->read([&](Connection& db) {
            Result paths;
            Statement& query = db.prepare(
                "SELECT n.path FROM note_tags t JOIN notes n ON n.id = t.note"
                " WHERE t.tag = ?1 ORDER BY n.path");
            ResetOnExit reset(query);
            query.bind(1, name);
            while (query.step()) paths.push_back(query.text(0));
            return paths;
        });
    });
}

MemoryUse SearchIndex::memory() const {
    // These are SQLite's process-wide counters, covering every connection and not only this index;
    // passing 0 reads the peak without resetting it.
    return {sqlite3_memory_used(), sqlite3_memory_highwater(0)};
}

}  // namespace korvi_server
