#include "nurvex/memory_store/sqlite_db.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "common/absolute_path.hpp"
#include "common/errors.hpp"
#include "common/no_follow.hpp"
#include "nurvex/memory_store/system_error_vfs.hpp"

namespace nurvex::memory_store {

namespace {

int checked_size(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw InvalidInputError("value too large to store");
  return static_cast<int>(size);
}

// Why the database could not be opened, as the system says it (0: unknown). SQLite retries a
// failed read-write opening read-only, and that second errno ("No such file or directory" for a
// file it could not create) hides the first: a missing file in a folder the user may not write
// is told by the folder.
int open_failure_cause(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  }
  return last_system_error();
}

}  // namespace

// --- Database ------------------------------------------------------------------------------

Database::Database(const std::filesystem::path& path, int busy_timeout_ms) {
  common::refuse_symbolic_link(path, "database");
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  clear_system_error();
  const int rc = sqlite3_open_v2(common::with_folder_resolved(path).c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // SQLite's "unable to open database file" says little; the system's words say why.
    if (const int cause = open_failure_cause(path); cause != 0) {
      message += ": ";
      message += std::strerror(cause);
    }
    sqlite3_close(db_);
    db_ = nullptr;
    throw IoError("cannot open database " + path.string() + ": " + message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busy_timeout_ms);
  busy_timeout_ms_ = busy_timeout_ms;
  keep_write_ahead_log(true);
  try {
    name_ = common::absolute_path(path.string());
  } catch (const std::filesystem::filesystem_error&) {
    name_ = path.string();  // the working folder is gone: the path as given
  }
}

Database::Database() {
  const int rc = sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw IoError(std::string("cannot open an in-memory database: ") + sqlite3_errstr(rc));
  }
}

Database::~Database() { sqlite3_close_v2(db_); }

void Database::exec(const char* sql) {
  clear_system_error();
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc, sql);
}

void Database::use_write_ahead_log() {
  constexpr const char* SQL = "PRAGMA journal_mode = WAL";
  // Changing the journal mode needs the file to itself; a connection that finds another doing
  // the same is told "locked" at once, as waiting could deadlock, so the wait is ours.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms_);
  for (;;) {
    const int rc = sqlite3_exec(db_, SQL, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) fail(rc, SQL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Database::found_sound() { keep_write_ahead_log(false); }

void Database::keep_write_ahead_log(bool keep) {
  int persist = keep ? 1 : 0;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  // Without this, the last close copies the log's pages into the file before leaving the log.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, persist, nullptr);
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Database::changes() const { return sqlite3_changes(db_); }

void Database::fail(int code, std::string_view what) const {
  std::string message = "database error in " + name_ + " (";
  message += what;
  message += "): ";
  message += sqlite3_errmsg(db_);
  const int primary = code & 0xff;
  // SQLite's own words ("disk I/O error") say little; the system's say why.
  if (const int cause = last_system_error(); cause != 0) {
    message += ": ";
    message += std::strerror(cause);
  }
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) throw CorruptFileError(message);
  throw IoError(message);
}

// --- Statement -----------------------------------------------------------------------------

Statement::Statement(Database& db, std::string_view sql) : db_(&db) {
  const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), checked_size(sql.size()), &stmt_,
                                    nullptr);
  if (rc != SQLITE_OK) db.fail(rc, sql);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT: SQLite copies the text, so the caller's buffer may go away.
  const int rc = sqlite3_bind_text(stmt_, index, text.data(), checked_size(text.size()),
                                   SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Statement& Statement::bind(int index, double value) {
  const int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Statement& Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Statement& Statement::bind_blob(int index, std::span<const unsigned char> bytes) {
  const int rc = sqlite3_bind_blob(stmt_, index, bytes.data(), checked_size(bytes.size()),
                                   SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

bool Statement::step() {
  clear_system_error();
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  const std::string sql = sqlite3_sql(stmt_) ? sqlite3_sql(stmt_) : "statement";
  sqlite3_reset(stmt_);
  db_->fail(rc, sql);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() { sqlite3_reset(stmt_); }

std::string_view Statement::column_view(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text),
          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::string Statement::column_text(int column) const { return std::string(column_view(column)); }

std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::span<const unsigned char> Statement::column_blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const unsigned char*>(data), static_cast<std::size_t>(size)};
}

// --- Transactions --------------------------------------------------------------------------

WriteTransaction::WriteTransaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

WriteTransaction::~WriteTransaction() {
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTransaction::commit() {
  db_.exec("COMMIT");
  open_ = false;
}

ReadTransaction::ReadTransaction(Database& db) : db_(db) { db_.exec("BEGIN"); }

ReadTransaction::~ReadTransaction() {
  sqlite3_exec(db_.handle(), "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace nurvex::memory_store
