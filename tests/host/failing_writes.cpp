// Loaded into a program with LD_PRELOAD by the tests only: makes the calls that put data on a
// disk fail as a full or broken disk does, so that a test sees what the program answers and
// leaves behind. Counted are write, pwrite, writev, fsync, fdatasync and ftruncate on files
// under a folder, and rename within it; nothing else (standard output and error go untouched).
//
//   NURVEX_FAIL_UNDER   the folder (a real path, no symbolic links); unset: nothing is counted
//   NURVEX_FAIL_AT      the counted call (from 1) that fails; 0 or unset: none fails
//   NURVEX_FAIL_ERRNO   ENOSPC (the default), EIO or EDQUOT
//   NURVEX_FAIL_STAYS   "1": every counted call from NURVEX_FAIL_AT on fails too (a full disk)
//   NURVEX_FAIL_KILL    "1": the process is killed (SIGKILL) at the call NURVEX_FAIL_AT instead,
//                       before the call is made (a crash or power cut in the middle of a write)
//   NURVEX_FAIL_COUNT   a file that gets the number of counted calls when the program exits
//   NURVEX_FAIL_LOG     a file that gets one line per counted call: "N call path"
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using WritevFn = ssize_t (*)(int, const struct iovec*, int);
using SyncFn = int (*)(int);
using TruncateFn = int (*)(int, off_t);
using RenameFn = int (*)(const char*, const char*);
using RenameatFn = int (*)(int, const char*, int, const char*);

struct Settings {
  std::string under;
  long fail_at = 0;
  int error = ENOSPC;
  bool stays = false;
  bool kill = false;
  const char* count_file = nullptr;
  const char* log_file = nullptr;
};

int error_named(const char* name) {
  if (name == nullptr || std::strcmp(name, "ENOSPC") == 0) return ENOSPC;
  if (std::strcmp(name, "EIO") == 0) return EIO;
  if (std::strcmp(name, "EDQUOT") == 0) return EDQUOT;
  return ENOSPC;
}

const Settings& settings() {
  static const Settings read = [] {
    Settings s;
    if (const char* under = std::getenv("NURVEX_FAIL_UNDER")) s.under = under;
    if (!s.under.empty() && s.under.back() != '/') s.under += '/';
    if (const char* at = std::getenv("NURVEX_FAIL_AT")) s.fail_at = std::strtol(at, nullptr, 10);
    s.error = error_named(std::getenv("NURVEX_FAIL_ERRNO"));
    const char* stays = std::getenv("NURVEX_FAIL_STAYS");
    s.stays = stays != nullptr && std::strcmp(stays, "1") == 0;
    const char* kill = std::getenv("NURVEX_FAIL_KILL");
    s.kill = kill != nullptr && std::strcmp(kill, "1") == 0;
    s.count_file = std::getenv("NURVEX_FAIL_COUNT");
    s.log_file = std::getenv("NURVEX_FAIL_LOG");
    return s;
  }();
  return read;
}

std::atomic<long> counted{0};

void append_line(const char* file, const std::string& line) {
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  real<WriteFn>("write")(fd, line.data(), line.size());
  ::close(fd);
}

bool is_under(const std::string& path) {
  const std::string& under = settings().under;
  return !under.empty() && path.compare(0, under.size(), under) == 0;
}

std::string path_of(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t size = ::readlink(link, target, sizeof target - 1);
  return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
}

// Counts the call when it touches the folder; true when it is to fail (errno is then set).
bool fails(const char* call, const std::string& path) {
  if (!is_under(path)) return false;
  const long number = ++counted;
  if (settings().log_file != nullptr) {
    append_line(settings().log_file, std::to_string(number) + " " + call + " " + path + "\n");
  }
  const long at = settings().fail_at;
  if (at <= 0 || number < at || (number > at && !settings().stays)) return false;
  if (settings().kill) ::kill(::getpid(), SIGKILL);
  errno = settings().error;
  return true;
}

bool fd_fails(const char* call, int fd) {
  if (settings().under.empty()) return false;
  return fails(call, path_of(fd));
}

bool paths_fail(const char* call, const char* from, const char* to) {
  if (settings().under.empty()) return false;
  char resolved[PATH_MAX];
  // The new name may not exist yet: its folder is what decides.
  std::string target = to;
  if (::realpath(to, resolved) != nullptr) target = resolved;
  std::string source = from;
  if (::realpath(from, resolved) != nullptr) source = resolved;
  return fails(call, is_under(target) ? target : source);
}

__attribute__((destructor)) void report_count() {
  if (settings().count_file == nullptr) return;
  const int fd = ::open(settings().count_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = std::to_string(counted.load()) + "\n";
  real<WriteFn>("write")(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t size) {
  static const auto next = real<WriteFn>("write");
  if (fd_fails("write", fd)) return -1;
  return next(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  static const auto next = real<PwriteFn>("pwrite");
  if (fd_fails("pwrite", fd)) return -1;
  return next(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) {
  static const auto next = real<PwriteFn>("pwrite64");
  if (fd_fails("pwrite64", fd)) return -1;
  return next(fd, buffer, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  static const auto next = real<WritevFn>("writev");
  if (fd_fails("writev", fd)) return -1;
  return next(fd, parts, count);
}

int fsync(int fd) {
  static const auto next = real<SyncFn>("fsync");
  if (fd_fails("fsync", fd)) return -1;
  return next(fd);
}

int fdatasync(int fd) {
  static const auto next = real<SyncFn>("fdatasync");
  if (fd_fails("fdatasync", fd)) return -1;
  return next(fd);
}

int ftruncate(int fd, off_t length) {
  static const auto next = real<TruncateFn>("ftruncate");
  if (fd_fails("ftruncate", fd)) return -1;
  return next(fd, length);
}

int ftruncate64(int fd, off_t length) {
  static const auto next = real<TruncateFn>("ftruncate64");
  if (fd_fails("ftruncate64", fd)) return -1;
  return next(fd, length);
}

int rename(const char* from, const char* to) {
  static const auto next = real<RenameFn>("rename");
  if (paths_fail("rename", from, to)) return -1;
  return next(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto next = real<RenameatFn>("renameat");
  // Relative names are resolved against the working folder only: the programs under test pass
  // absolute paths or AT_FDCWD.
  if (from_dir == AT_FDCWD && to_dir == AT_FDCWD && paths_fail("renameat", from, to)) return -1;
  return next(from_dir, from, to_dir, to);
}

}  // extern "C"
