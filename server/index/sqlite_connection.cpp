/*
 * Wraps the SQLite C API. Connection owns the database handle and a cache of prepared statements
 * keyed by their SQL, and each Statement binds, steps and reads the columns of one cached handle.
 * Each failing call shown here becomes a SqliteError that carries the primary result code and the
 * connection's message. prepare resets a statement before handing it out, and the destructor
 * empties the cache before it closes the handle.
 */
#include "index/sqlite_connection.hpp"

namespace korvi_server {

// Owns one prepared handle and finalizes it in its destructor, so removing an entry from the cache
// map releases that statement.
struct Connection::Prepared {
    sqlite3_stmt* raw = nullptr;
    Statement statement;
    Prepared(sqlite3* db, sqlite3_stmt* s) : raw(s), statement(db, s) {}
    ~Prepared() { sqlite3_finalize(raw); }
};

namespace {

[[noreturn]] void throw_error(sqlite3* db, int code, std::string_view doing) {
    std::string message(doing);
    message += ": ";
    message += db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    // Extended result codes are switched on at open, so masking with 0xFF keeps the primary code:
    // SQLITE_CORRUPT_VTAB (267) becomes 11, SQLITE_CORRUPT, and damaged() recognizes it.
    throw SqliteError(code & 0xFF, message);
}

}  // namespace

void Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view only has to live until this call
    // returns.
    const int rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) throw_error(db_, rc, "binding a value");
}

void Statement::bind(int index, std::int64_t number) {
    const int rc = sqlite3_bind_int64(statement_, index, number);
    if (rc != SQLITE_OK) throw_error(db_, rc, "binding a value");
}

void Statement::bind_null(int index) {
    const int rc = sqlite3_bind_null(statement_, index);
    if (rc != SQLITE_OK) throw_error(db_, rc, "binding a value");
}

bool Statement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The statement is reset before the throw, so a failed step does not leave it mid-run holding
    // its transaction.
    sqlite3_reset(statement_);
    throw_error(db_, rc, "running a query");
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

std::string Statement::text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    // A NULL column gives an empty string, the same as empty text.
    if (!bytes) return {};
    // The length is read after the text pointer, so it measures the UTF-8 text just fetched, and
    // NUL bytes inside the value are kept.
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::int64_t Statement::number(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(statement_, column);
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

Connection::Connection(const std::string& filename, int flags) {
    const int rc = sqlite3_open_v2(filename.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message =
            "opening " + filename + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        // Open can hand back a handle even when it fails, and no destructor runs for a constructor
        // that throws, so the handle is closed here.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw SqliteError(rc & 0xFF, message);
    }
    // This is why every error path masks the code with 0xFF.
    sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() {
    // The cached statements are finalized first, because close_v2 keeps the connection alive until
    // its statements are gone.
    prepared_.clear();
    sqlite3_close_v2(db_);
}

void Connection::exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        // Only the first 60 bytes of the SQL go into the message.
        throw SqliteError(rc & 0xFF, "running \"" + sql.substr(0, 60) + "\": " + message);
    }
}

std::int64_t Connection::number(const std::string& sql) {
    Statement& statement = prepare(sql);
    // Gives zero when the query returns no row. The reset that follows ends the read at once
    // instead of leaving the statement mid-run.
    const std::int64_t value = statement.step() ? statement.number(0) : 0;
    statement.reset();
    return value;
}

std::string Connection::text(const std::string& sql) {
    Statement& statement = prepare(sql);
    std::string value = statement.step() ? statement.text(0) : std::string();
    statement.reset();
    return value;
}

Statement& Connection::prepare(const std::string& sql) {
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        sqlite3_stmt* raw = nullptr;
        // The SQL text itself is the key, so the same query written with different spacing is
        // prepared as a second statement. PERSISTENT tells SQLite the statement will be kept for
        // reuse.
        const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
        if (rc != SQLITE_OK) throw_error(db_, rc, "preparing a query");
        found = prepared_.emplace(sql, std::make_unique<Prepared>(db_, raw)).first;
    }
    Statement& statement = found->second->statement;
    // The statement is reset on every hand-out, even when newly prepared, so a caller never
    // inherits the previous user's bindings or a half-run step.
    statement.reset();
    return statement;
}

void Connection::fail(int code, std::string_view doing) const {
    throw_error(db_, code, doing);
}

}  // namespace korvi_server
