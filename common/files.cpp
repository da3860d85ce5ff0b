// File writes that never leave a torn file, and reads that only ever touch regular files.
#include "common/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>  // RENAME_NOREPLACE
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "common/errors.hpp"
#include "common/mapped_file.hpp"
#include "common/store_folders.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace nurvex::common {

namespace {

constexpr std::size_t DEFAULT_MAX_SOURCE_BYTES = 16u * 1024u * 1024u;

std::string errno_text(int error) { return std::generic_category().message(error); }

bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

// ----- writing -------------------------------------------------------------------------------

std::string unique_suffix() {
  static std::atomic<unsigned long long> counter{0};
  static const unsigned long long seed = [] {
    std::random_device device;
    return (static_cast<unsigned long long>(device()) << 32) ^ device();
  }();
  const auto ticks = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  const unsigned long long mix = seed ^ (ticks * 0x9E3779B97F4A7C15ULL) ^ ++counter;
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, mix, 16).ptr;
  return std::to_string(::getpid()) + "-" + std::string(buffer, end);
}

// The process that wrote a temporary file, from its name ".<name>.<pid>-<hex>.tmp".
std::optional<pid_t> temporary_file_writer(std::string_view name) {
  constexpr std::string_view suffix = ".tmp";
  if (name.size() <= suffix.size() || name.front() != '.' || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  name.remove_suffix(suffix.size());
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view unique = name.substr(dot + 1);
  const std::size_t dash = unique.find('-');
  if (dash == std::string_view::npos || dash + 1 == unique.size()) return std::nullopt;
  if (unique.find_first_not_of("0123456789abcdef", dash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(unique.data(), unique.data() + dash, pid);
  if (ec != std::errc() || end != unique.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

// A hidden sibling of the target, so the final rename stays within one file system.
std::string temp_name_for(const std::filesystem::path& target) {
  std::string base = target.filename().string().substr(0, 100);
  return "." + base + "." + unique_suffix() + ".tmp";
}

[[noreturn]] void throw_write_error(const std::filesystem::path& path, const std::string& what,
                                    int error) {
  throw IoError("Cannot write " + path.string() + ": " + what + ": " + errno_text(error));
}

// Writes the text into a new temporary file next to the target, flushed to disk.
// Returns it; throws IoError, or what the source threw, leaving no temporary file.
PathAt write_temp_file(const PathAt& target, const TextSource& source) {
  const std::filesystem::path& path = target.path();
  if (path.empty() || holds_nul(path) || path.filename().empty()) {
    throw IoError("Cannot write " + path.string() + ": not a file path");
  }
  // A replaced file keeps its permissions, owner and group, as it would when rewritten in place.
  // (In a store, a link at the target is refused here, before anything is made.)
  struct stat existing {};
  const bool replaces = target.stat(existing) == 0 && S_ISREG(existing.st_mode);
  std::optional<PathAt> temp;
  FileDescriptor fd;
  for (int attempt = 0; fd.get() < 0; ++attempt) {
    temp.emplace(target.beside(temp_name_for(path)));
    const int opened = temp->open(O_WRONLY | O_CREAT | O_EXCL, 0666);
    const int error = errno;
    if (opened < 0 && (error != EEXIST || attempt >= 100)) {
      throw_write_error(path, "cannot create a temporary file", error);
    }
    fd = FileDescriptor(opened);
  }

  auto fail = [&](const std::string& what, int error) {
    fd.reset();
    temp->unlink();
    throw_write_error(path, what, error);
  };

  // Only root may give the file to another owner, and a user only a group of its own: what this
  // process may not give stays its own. The owner goes first, since changing it clears the
  // set-user-ID bits.
  if (replaces) {
    if (::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0) {
      [[maybe_unused]] const int group_only =
          ::fchown(fd.get(), static_cast<uid_t>(-1), existing.st_gid);
    }
    ::fchmod(fd.get(), existing.st_mode & 07777);
  }

  const auto write_out = [&](std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t written = ::write(fd.get(), data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        fail("write failed", errno);
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  };
  // The parts go out in whole pieces at piece boundaries: the page cache then holds a large
  // file in huge pages, which every process that maps it later maps as such.
  std::string pending;
  const auto write_part = [&](std::string_view part) {
    if (!pending.empty() || part.size() < HUGE_PAGE_BYTES) {
      const std::size_t taken = std::min(part.size(), HUGE_PAGE_BYTES - pending.size());
      pending.append(part.substr(0, taken));
      part.remove_prefix(taken);
      if (pending.size() < HUGE_PAGE_BYTES) return;
      write_out(pending);
      pending.clear();
    }
    const std::size_t whole = part.size() / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    write_out(part.substr(0, whole));
    pending.assign(part.substr(whole));
  };
  try {
    source(write_part);
    write_out(pending);
  } catch (...) {
    fd.reset();
    temp->unlink();  // again after a failed write: harmless, the name is ours
    throw;
  }
  if (::fsync(fd.get()) != 0) fail("fsync failed", errno);
  if (fd.close_now() != 0) fail("close failed", errno);
  return std::move(*temp);
}

// Whether linkat failed because the file system has no hard links (exFAT, FAT: EPERM; some
// FUSE file systems: EOPNOTSUPP or ENOSYS).
bool links_not_offered(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// Whether renameat2 failed because the file system knows no rename flags.
bool rename_flags_not_offered(int error) {
  return error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

// Gives the temporary file, written whole and flushed, the target's name unless something is
// there already: the one place where a new file gets its name. Returns 0, or -1 with errno
// (EEXIST when something was there); the temporary file is gone either way. Each way leaves
// after a crash either no file or the whole one, never a torn one.
int name_without_replacing(const PathAt& temp, const PathAt& target) {
  int result = -1;
  int error = 0;
  // A link fails with EEXIST instead of replacing what is there.
  if (temp.link_to(target) == 0) {
    result = 0;
  } else if (error = errno; links_not_offered(error)) {
    // exFAT and FAT have no hard links, but a rename that refuses to replace.
    if (temp.rename_to(target, RENAME_NOREPLACE) == 0) return 0;
    error = errno;
    if (rename_flags_not_offered(error)) {
      // Neither (some FUSE file systems): a plain rename, while no other creation in the
      // folder runs, of a name found free. Only creations are held back, not a writer that
      // replaces a file; the store replaces the files it creates this way only once they exist.
      const std::filesystem::path folder = target.path().parent_path();
      const FileDescriptor lock(PathAt(folder.empty() ? "." : folder).open(O_RDONLY | O_DIRECTORY));
      struct stat info {};
      if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) {
        error = errno;
      } else if (target.stat(info, AT_SYMLINK_NOFOLLOW) == 0) {
        error = EEXIST;
      } else if (temp.rename_to(target) == 0) {
        return 0;
      } else {
        error = errno;
      }
    }
  }
  temp.unlink();
  errno = error;
  return result;
}

// Creates the file with the source's text unless something is at the target already.
// Returns true when this call created it; false with errno (EEXIST when something was there).
// Throws IoError when the temporary file cannot be written.
bool create_if_absent(const PathAt& target, const TextSource& source) {
  return name_without_replacing(write_temp_file(target, source), target) == 0;
}

// ----- reading -------------------------------------------------------------------------------

OpenedFile failed_open(int error) {
  OpenedFile file;
  file.failure =
      (error == ENOENT || error == ENOTDIR) ? ReadFailure::Missing : ReadFailure::Unreadable;
  file.error = error;
  return file;
}

// Reads until the end or until more than `limit` bytes arrived. Returns errno on failure, else 0.
int read_up_to(int fd, std::size_t size_hint, std::size_t limit, std::string& out) {
  out.clear();
  out.reserve(size_hint < limit ? size_hint : limit);
  char buffer[64 * 1024];
  while (out.size() <= limit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return 0;
}

std::atomic<bool> g_limit_overridden{false};
std::atomic<std::size_t> g_limit_override{0};

[[noreturn]] void throw_too_large(const std::filesystem::path& path, unsigned long long size,
                                  std::size_t limit, bool at_least) {
  throw InvalidInputError("File too large: " + path.string() + " has " + (at_least ? "over " : "") +
                          std::to_string(size) + " bytes, the limit is " + std::to_string(limit) +
                          " bytes");
}

}  // namespace

void write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  write_file_atomic(path, [content](const TextSink& sink) { sink(content); });
}

void write_file_atomic(const std::filesystem::path& path, const TextSource& source) {
  const PathAt target(path);
  const PathAt temp = write_temp_file(target, source);
  if (temp.rename_to(target) != 0) {
    const int error = errno;
    temp.unlink();
    throw_write_error(path, "cannot replace the file", error);
  }
}

std::size_t remove_dead_writers_temporaries(const std::filesystem::path& folder) {
  FileDescriptor fd(PathAt(folder).open(O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) return 0;
  const int listed = ::dup(fd.get());
  if (listed < 0) return 0;
  int error = 0;
  std::size_t removed = 0;
  for (const FolderEntry& entry : folder_entries(FileDescriptor(listed), error)) {
    const std::optional<pid_t> writer = temporary_file_writer(entry.name);
    if (!writer || *writer == ::getpid() || entry.kind != FolderEntry::Kind::File) continue;
    // Only a process that is gone for certain: ESRCH, not a permission error.
    if (::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    if (::unlinkat(fd.get(), entry.name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

std::filesystem::path keep_damaged_file(const std::filesystem::path& path) {
  const PathAt damaged(path);
  struct stat info {};
  damaged.stat(info, AT_SYMLINK_NOFOLLOW);  // in a store, a link is refused here
  const std::string base =
      path.filename().string() + ".corrupt-" + format_local(now(), "%Y%m%d-%H%M%S");
  bool links = true;
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    const PathAt kept = damaged.beside(name);
    if (links && damaged.link_to(kept) == 0) return kept.path();
    if (links && links_not_offered(errno)) links = false;
    // Without hard links (exFAT, FAT) the damaged file is copied: it stays where it is until
    // it is replaced, as with a link.
    if (!links && create_if_absent(kept, [&path](const TextSink& sink) {
          if (read_regular_file_blocks(path, sink)) throw IoError("cannot read " + path.string());
        })) {
      return kept.path();
    }
    if (errno != EEXIST) {
      throw IoError("cannot keep the damaged file " + path.string() + " as " +
                    kept.path().string() + ": " + errno_text(errno));
    }
  }
  throw IoError("cannot keep the damaged file " + path.string() + ": every name is taken");
}

bool create_file_if_absent(const std::filesystem::path& path, std::string_view content) {
  const PathAt target(path);
  struct stat info {};
  if (!holds_nul(path) && target.stat(info, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (create_if_absent(target, [content](const TextSink& sink) { sink(content); })) return true;
  if (errno == EEXIST) return false;
  throw_write_error(path, "cannot create the file", errno);
}

std::string OpenedFile::reason() const {
  if (swapped) return "it changed while it was opened";
  return error == 0 ? "not a regular file" : errno_text(error);
}

OpenedFile open_regular_file(const std::filesystem::path& path, FinalLink link) {
  if (holds_nul(path)) return failed_open(ENOENT);
  const bool follow = link == FinalLink::Follow;
  const PathAt at(path);
  OpenedFile file;
  // stat first, so that a device is never opened at all.
  if (at.stat(file.info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return failed_open(errno);
  if (S_ISLNK(file.info.st_mode)) return failed_open(ELOOP);
  if (!S_ISREG(file.info.st_mode)) return failed_open(0);
  file.fd = FileDescriptor(at.open(O_RDONLY | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW)));
  if (!file.is_open()) return failed_open(errno);
  // The path may have been swapped between stat and open.
  if (::fstat(file.fd.get(), &file.info) != 0) return failed_open(errno);
  if (!S_ISREG(file.info.st_mode)) return failed_open(0);
  return file;
}

ReadResult read_opened_file(OpenedFile& file) {
  if (!file.is_open()) return ReadResult{std::nullopt, file.failure, file.error};
  std::string bytes;
  if (const int error = read_up_to(file.fd.get(), static_cast<std::size_t>(file.info.st_size),
                                   std::string::npos - 1, bytes)) {
    return ReadResult{std::nullopt, ReadFailure::Unreadable, error};
  }
  return ReadResult{std::move(bytes), ReadFailure::Missing};
}

std::optional<ReadFailure> read_opened_file_blocks(
    OpenedFile& file, const std::function<void(std::string_view)>& block) {
  if (!file.is_open()) return file.failure;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const ssize_t got = ::read(file.fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadFailure::Unreadable;
    }
    if (got == 0) return std::nullopt;
    block(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
}

std::optional<std::string> read_opened_file_start(const OpenedFile& file, std::size_t size) {
  if (!file.is_open()) return std::nullopt;
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t part =
        ::pread(file.fd.get(), bytes.data() + got, size - got, static_cast<off_t>(got));
    if (part < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  bytes.resize(got);
  return bytes;
}

ReadResult read_regular_file(const std::filesystem::path& path, FinalLink link) {
  OpenedFile file = open_regular_file(path, link);
  return read_opened_file(file);
}

std::optional<ReadFailure> read_regular_file_blocks(
    const std::filesystem::path& path, const std::function<void(std::string_view)>& block) {
  OpenedFile file = open_regular_file(path);
  return read_opened_file_blocks(file, block);
}

std::optional<std::string> read_regular_file_start(const std::filesystem::path& path,
                                                   std::size_t size) {
  return read_opened_file_start(open_regular_file(path), size);
}

std::string read_file_bytes(const std::filesystem::path& path) {
  OpenedFile file = open_regular_file(path);
  if (!file.is_open()) throw IoError("Cannot read " + path.string() + ": " + file.reason());
  ReadResult read = read_opened_file(file);
  if (!read.bytes) throw IoError("Cannot read " + path.string() + ": " + errno_text(read.error));
  return std::move(*read.bytes);
}

std::size_t max_source_bytes() {
  if (g_limit_overridden.load()) return g_limit_override.load();
  if (const char* env = std::getenv("NURVEX_MAX_SOURCE_BYTES")) {
    const std::string_view text(env);
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && value > 0) return value;
  }
  return DEFAULT_MAX_SOURCE_BYTES;
}

void set_max_source_bytes(std::size_t limit) {
  g_limit_override.store(limit);
  g_limit_overridden.store(true);
}

void reset_max_source_bytes() { g_limit_overridden.store(false); }

namespace {

std::optional<struct stat> stat_of(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  struct stat info {};
  if (PathAt(std::string(path)).stat(info) != 0) return std::nullopt;
  return info;
}

}  // namespace

bool path_exists(std::string_view path) { return stat_of(path).has_value(); }

std::optional<std::uintmax_t> path_size(std::string_view path) {
  const auto info = stat_of(path);
  if (!info || info->st_size < 0) return std::nullopt;
  return static_cast<std::uintmax_t>(info->st_size);
}

std::string read_source_text(const std::filesystem::path& path) {
  OpenedFile file = open_regular_file(path);
  return read_source_text(file, path);
}

std::string read_source_text(OpenedFile& file, const std::filesystem::path& shown) {
  if (!file.is_open()) throw IoError("Cannot read " + shown.string() + ": " + file.reason());
  const std::size_t limit = max_source_bytes();
  const auto size = static_cast<unsigned long long>(file.info.st_size);
  if (size > limit) throw_too_large(shown, size, limit, false);
  std::string bytes;
  if (const int error = read_up_to(file.fd.get(), static_cast<std::size_t>(size), limit, bytes)) {
    throw IoError("Cannot read " + shown.string() + ": " + errno_text(error));
  }
  if (bytes.size() > limit) throw_too_large(shown, limit, limit, true);  // grew while read
  return decode_source_text(std::move(bytes));
}

std::string decode_source_text(std::string bytes) {
  if (!is_valid_utf8(bytes)) bytes = decode_utf8_lossy(bytes);
  if (bytes.find('\r') != std::string::npos) bytes = normalize_newlines(bytes);
  return bytes;
}

}  // namespace nurvex::common
