#pragma once
// Why a database file operation failed, as the system said it. SQLite words most such failures
// "disk I/O error" and keeps the call's errno only now and then (sqlite3_system_errno misses a
// failed write or sync of the write-ahead log). This SQLite file system wraps the default one
// and notes, per thread, the errno of each file operation that fails, so that an error message
// can give the system's cause ("Disk quota exceeded").
namespace nurvex::memory_store {

// Makes the wrapping file system SQLite's default (once per process; later calls do nothing).
// Databases opened afterwards use it; nothing else changes.
void use_system_error_vfs();

// Forgets the cause noted on this thread: called before each statement runs.
void clear_system_error();

// The errno of the last file operation that failed on this thread since clear_system_error;
// 0 when none did.
int last_system_error();

}  // namespace nurvex::memory_store
