/*
 * Registers, as SQLite's default, a file system that wraps the platform's own, so that when a file
 * operation fails the errno behind it is kept for error messages. Every wrapped file places the
 * platform's file right after a small header, and the forwarding functions reach it through
 * real(). Open, delete, path resolution, close, read, write, truncate, sync, size and
 * shared-memory mapping record errno in a per-thread value; locking and the other calls forward
 * unchanged. Callers call clear_system_error before an operation and last_system_error after it
 * fails; use_system_error_vfs must have run before a connection opens for that connection to be
 * wrapped.
 */
#include "nurvex/memory_store/system_error_vfs.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <mutex>

namespace nurvex::memory_store {

namespace {

// Per thread, so one thread's failure is never reported by another; 0 means nothing noted, and the
// value stays until it is cleared.
thread_local int noted_error = 0;

// Runs one operation of the default file system and notes errno when a system call of it
// failed (it leaves that errno in place when it returns). A short read and deleting a missing
// file are answers, not failures.
template <typename Operation>
int noted(Operation operation) {
  // Cleared first so a stale errno is not noted for a failure that made no failing system call.
  errno = 0;
  const int rc = operation();
  // A short read and deleting a missing file are excluded, since these result codes report an
  // outcome rather than a failure.
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ && rc != SQLITE_IOERR_DELETE_NOENT &&
      errno != 0) {
    noted_error = errno;
  }
  return rc;
}

// Our file: the default file system's file lies right after it.
struct WrappedFile {
  // Must be the first member: SQLite hands over szOsFile bytes, sized in use_system_error_vfs as
  // this header plus the platform's file size, so the real file fits right after it.
  sqlite3_file base;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<WrappedFile*>(file)->real(); }
const sqlite3_io_methods* methods(sqlite3_file* file) { return real(file)->pMethods; }

int wrapped_close(sqlite3_file* f) {
  return noted([&] { return methods(f)->xClose(real(f)); });
}
int wrapped_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  return noted([&] { return methods(f)->xRead(real(f), out, amount, offset); });
}
int wrapped_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  return noted([&] { return methods(f)->xWrite(real(f), data, amount, offset); });
}
int wrapped_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return noted([&] { return methods(f)->xTruncate(real(f), size); });
}
int wrapped_sync(sqlite3_file* f, int flags) {
  return noted([&] { return methods(f)->xSync(real(f), flags); });
}
int wrapped_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return noted([&] { return methods(f)->xFileSize(real(f), size); });
}
int wrapped_lock(sqlite3_file* f, int level) { return methods(f)->xLock(real(f), level); }
int wrapped_unlock(sqlite3_file* f, int level) { return methods(f)->xUnlock(real(f), level); }
int wrapped_check_reserved_lock(sqlite3_file* f, int* out) {
  return methods(f)->xCheckReservedLock(real(f), out);
}
int wrapped_file_control(sqlite3_file* f, int op, void* arg) {
  return methods(f)->xFileControl(real(f), op, arg);
}
int wrapped_sector_size(sqlite3_file* f) { return methods(f)->xSectorSize(real(f)); }
int wrapped_device_characteristics(sqlite3_file* f) {
  return methods(f)->xDeviceCharacteristics(real(f));
}
int wrapped_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return noted([&] { return methods(f)->xShmMap(real(f), region, size, extend, out); });
}
int wrapped_shm_lock(sqlite3_file* f, int offset, int count, int flags) {
  return methods(f)->xShmLock(real(f), offset, count, flags);
}
void wrapped_shm_barrier(sqlite3_file* f) { methods(f)->xShmBarrier(real(f)); }
int wrapped_shm_unmap(sqlite3_file* f, int delete_flag) {
  return methods(f)->xShmUnmap(real(f), delete_flag);
}
int wrapped_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return methods(f)->xFetch(real(f), offset, amount, out);
}
int wrapped_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return methods(f)->xUnfetch(real(f), offset, page);
}

// Version 3 of the methods; a file whose real methods are older offers only what they offer.
const sqlite3_io_methods WRAPPED_METHODS = {
    3,
    wrapped_close,
    wrapped_read,
    wrapped_write,
    wrapped_truncate,
    wrapped_sync,
    wrapped_file_size,
    wrapped_lock,
    wrapped_unlock,
    wrapped_check_reserved_lock,
    wrapped_file_control,
    wrapped_sector_size,
    wrapped_device_characteristics,
    wrapped_shm_map,
    wrapped_shm_lock,
    wrapped_shm_barrier,
    wrapped_shm_unmap,
    wrapped_fetch,
    wrapped_unfetch,
};

sqlite3_vfs* default_vfs = nullptr;
sqlite3_vfs wrapping_vfs;
sqlite3_io_methods version_1_methods;
sqlite3_io_methods version_2_methods;

int wrapped_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto* wrapped = reinterpret_cast<WrappedFile*>(file);
  // Cleared first, so that if the platform's open leaves the file without methods, the wrapper has
  // none either and SQLite never calls its close.
  wrapped->base.pMethods = nullptr;
  const int rc = noted(
      [&] { return default_vfs->xOpen(default_vfs, name, wrapped->real(), flags, out_flags); });
  const sqlite3_io_methods* opened = wrapped->real()->pMethods;
  if (opened == nullptr) return rc;  // nothing to close
  // The wrapper offers the same version as the real file, so SQLite never calls a shared-memory or
  // fetch method that the real file lacks.
  wrapped->base.pMethods = opened->iVersion >= 3   ? &WRAPPED_METHODS
                           : opened->iVersion == 2 ? &version_2_methods
                                                   : &version_1_methods;
  return rc;
}

int wrapped_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return noted([&] { return default_vfs->xDelete(default_vfs, name, sync_dir); });
}

// Resolving the name looks at each folder of it (links are not followed): a folder the user may
// not enter fails here, before any file is opened.
int wrapped_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return noted([&] { return default_vfs->xFullPathname(default_vfs, name, size, out); });
}

}  // namespace

void use_system_error_vfs() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    // A null name finds the current default; with none, nothing is registered.
    default_vfs = sqlite3_vfs_find(nullptr);
    if (default_vfs == nullptr) return;
    // Every other field, including randomness, sleep and time, is copied from the platform's file
    // system; only open, delete and path resolution are replaced.
    wrapping_vfs = *default_vfs;
    wrapping_vfs.pNext = nullptr;
    wrapping_vfs.zName = "nurvex-system-errors";
    wrapping_vfs.szOsFile = static_cast<int>(sizeof(WrappedFile)) + default_vfs->szOsFile;
    wrapping_vfs.xOpen = wrapped_open;
    wrapping_vfs.xDelete = wrapped_delete;
    wrapping_vfs.xFullPathname = wrapped_full_pathname;
    // The version 2 and 1 tables are the full table with the later methods removed.
    version_2_methods = WRAPPED_METHODS;
    version_2_methods.iVersion = 2;
    version_2_methods.xFetch = nullptr;
    version_2_methods.xUnfetch = nullptr;
    version_1_methods = version_2_methods;
    version_1_methods.iVersion = 1;
    version_1_methods.xShmMap = nullptr;
    version_1_methods.xShmLock = nullptr;
    version_1_methods.xShmBarrier = nullptr;
    version_1_methods.xShmUnmap = nullptr;
    // The second argument makes this the default file system for connections that name none.
    sqlite3_vfs_register(&wrapping_vfs, 1);
  });
}

void clear_system_error() { noted_error = 0; }

int last_system_error() { return noted_error; }

}  // namespace nurvex::memory_store
