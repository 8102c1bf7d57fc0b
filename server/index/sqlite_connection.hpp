// A thin owner of SQLite connections and statements for the index. Errors are thrown as
// SqliteError inside the index and turned into Failures at its public surface.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvi_server {

class SqliteError : public std::runtime_error {
  public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }  // the primary result code (SQLITE_CORRUPT, ...)
    bool damaged() const { return code_ == SQLITE_CORRUPT || code_ == SQLITE_NOTADB; }

  private:
    int code_;
};

class Statement {
  public:
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

    void bind(int index, std::string_view text);
    void bind(int index, std::int64_t number);
    void bind_null(int index);

    // Steps once: true when a row is ready, false when done.
    bool step();
    // Steps to the end, for statements that return no rows.
    void run();
    // Resets it and clears its bindings, ready for the next use.
    void reset();

    std::string text(int column) const;
    std::int64_t number(int column) const;
    double real(int column) const;
    bool is_null(int column) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* statement_;
};

// Resets a statement when the scope that used it ends, also through an exception, so that no
// half-read query keeps a read transaction (and an old snapshot of the file) open.
class ResetOnExit {
  public:
    explicit ResetOnExit(Statement& statement) : statement_(statement) {}
    ~ResetOnExit() { statement_.reset(); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

  private:
    Statement& statement_;
};

class Connection {
  public:
    // Opens (creating when asked) a database file or ":memory:". Throws SqliteError.
    Connection(const std::string& filename, int flags);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements that return no rows.
    void exec(const std::string& sql);
    // A single number from a query such as "PRAGMA user_version".
    std::int64_t number(const std::string& sql);
    // A single text from a query such as "PRAGMA journal_mode=WAL".
    std::string text(const std::string& sql);

    // A prepared statement, kept and reused for the same SQL; reset before it is handed out.
    Statement& prepare(const std::string& sql);

    sqlite3* handle() const { return db_; }
    // Throws the connection's last error as SqliteError, saying what was being done.
    [[noreturn]] void fail(int code, std::string_view doing) const;

  private:
    struct Prepared;
    sqlite3* db_ = nullptr;
    std::map<std::string, std::unique_ptr<Prepared>, std::less<>> prepared_;
};

}  // namespace korvi_server
