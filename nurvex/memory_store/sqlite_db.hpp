#pragma once
// A thin RAII layer over one SQLite connection: prepared statements with bound values only
// (no caller text ever becomes SQL), and write transactions that take the write lock up front.
// SQLite failures throw IoError (CorruptFileError when the file is not a sound database) naming
// the database file, SQLite's message and, for a failed system call, the system's cause.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace nurvex::memory_store {

class Database;

// One prepared statement. Parameters are numbered from 1, result columns from 0.
class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind_null(int index);
  Statement& bind_blob(int index, std::span<const unsigned char> bytes);

  // Runs to the next row: true while a row is ready, false when done.
  bool step();
  // Runs a statement that returns no rows.
  void run();
  // Makes the statement ready to run again (bindings stay).
  void reset();

  std::string column_text(int column) const;
  // The text without a copy: valid until the statement steps, resets or goes.
  std::string_view column_view(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  bool column_is_null(int column) const;
  std::span<const unsigned char> column_blob(int column) const;

 private:
  Database* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens (creating when absent) the database file; busy_timeout_ms bounds how long a call
  // waits for another connection's lock before it fails. Until found_sound() is called, closing
  // leaves the file, the write-ahead log and its index as they are, whatever they hold, so that
  // a damaged database can be kept aside as it was found (SQLite's last close would copy the
  // log into the file and remove both).
  Database(const std::filesystem::path& path, int busy_timeout_ms);
  // A private in-memory database.
  Database();
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs SQL text of our own (never caller text), possibly several statements.
  void exec(const char* sql);
  // Makes the database write-ahead logged (a setting kept in the file). Two connections that
  // make a new file so at once may find it locked without waiting: that is tried again for up to
  // the busy timeout.
  void use_write_ahead_log();
  // Says that the file opened as a sound database: from now on, the last close takes the
  // write-ahead log into the file and removes it, as SQLite does by default.
  void found_sound();
  Statement prepare(std::string_view sql) { return Statement(*this, sql); }
  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int changes() const;

  sqlite3* handle() const { return db_; }
  // The database file's absolute path (or "an in-memory database"), as messages name it.
  const std::string& name() const { return name_; }
  // Throws the error that fits the SQLite result code, with the connection's message.
  [[noreturn]] void fail(int code, std::string_view what) const;

 private:
  void keep_write_ahead_log(bool keep);

  sqlite3* db_ = nullptr;
  int busy_timeout_ms_ = 0;
  std::string name_ = "an in-memory database";  // for messages: the file's path
};

// BEGIN IMMEDIATE ... COMMIT: the write lock is taken at the start (waiting up to the busy
// timeout), so two writers never deadlock on a lock upgrade. Rolls back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(Database& db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool open_ = true;
};

// BEGIN ... COMMIT for reads that must see one consistent state across several statements.
class ReadTransaction {
 public:
  explicit ReadTransaction(Database& db);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  Database& db_;
};

}  // namespace nurvex::memory_store
