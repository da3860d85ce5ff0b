// File writes that never leave a torn file, and reads that only ever touch regular files.
#include "common/files.hpp"

#include <fcntl.h>
#include <signal.h>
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
#include "common/text.hpp"
#include "common/time.hpp"

namespace nurvex::common {

namespace {

constexpr std::size_t DEFAULT_MAX_SOURCE_BYTES = 16u * 1024u * 1024u;

std::string errno_text(int error) { return std::generic_category().message(error); }

bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  // Closes now and reports the error close gives (it may carry a delayed write error).
  int close_now() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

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
std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::string base = target.filename().string().substr(0, 100);
  return target.parent_path() / ("." + base + "." + unique_suffix() + ".tmp");
}

[[noreturn]] void throw_write_error(const std::filesystem::path& path, const std::string& what,
                                    int error) {
  throw IoError("Cannot write " + path.string() + ": " + what + ": " + errno_text(error));
}

// Writes the text into a new temporary file next to the target, flushed to disk.
// Returns its path; throws IoError, or what the source threw, leaving no temporary file.
std::filesystem::path write_temp_file(const std::filesystem::path& target,
                                      const TextSource& source) {
  if (target.empty() || holds_nul(target) || target.filename().empty()) {
    throw IoError("Cannot write " + target.string() + ": not a file path");
  }
  std::filesystem::path temp;
  FileDescriptor fd;
  for (int attempt = 0; fd.get() < 0; ++attempt) {
    temp = temp_path_for(target);
    const int opened = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int error = errno;
    if (opened < 0 && (error != EEXIST || attempt >= 100)) {
      throw_write_error(target, "cannot create a temporary file", error);
    }
    fd = FileDescriptor(opened);
  }

  auto fail = [&](const std::string& what, int error) {
    fd.reset();
    ::unlink(temp.c_str());
    throw_write_error(target, what, error);
  };

  // A replaced file keeps its permissions, owner and group, as it would when rewritten in place.
  // Only root may give the file to another owner, and a user only a group of its own: what this
  // process may not give stays its own. The owner goes first, since changing it clears the
  // set-user-ID bits.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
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
    ::unlink(temp.c_str());  // again after a failed write: harmless, the name is ours
    throw;
  }
  if (::fsync(fd.get()) != 0) fail("fsync failed", errno);
  if (fd.close_now() != 0) fail("close failed", errno);
  return temp;
}

// ----- reading -------------------------------------------------------------------------------

struct OpenFailure {
  ReadFailure kind;
  std::string reason;
  int error = 0;  // errno, 0 for a file that is not a regular one
};

// Opens a regular file without ever blocking on a FIFO or touching a device.
std::optional<OpenFailure> open_regular(const std::filesystem::path& path, FileDescriptor& fd,
                                        struct stat& info, FinalLink link = FinalLink::Follow) {
  if (holds_nul(path)) return OpenFailure{ReadFailure::Missing, "the path holds a NUL byte"};
  auto failure_for = [](int error) {
    const ReadFailure kind =
        (error == ENOENT || error == ENOTDIR) ? ReadFailure::Missing : ReadFailure::Unreadable;
    return OpenFailure{kind, errno_text(error), error};
  };
  const bool follow = link == FinalLink::Follow;
  // stat first, so that a device is never opened at all.
  if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
    return failure_for(errno);
  }
  if (S_ISLNK(info.st_mode)) return failure_for(ELOOP);
  if (!S_ISREG(info.st_mode)) return OpenFailure{ReadFailure::Unreadable, "not a regular file"};
  fd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                                               (follow ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0) return failure_for(errno);
  // The path may have been swapped between stat and open.
  if (::fstat(fd.get(), &info) != 0) return failure_for(errno);
  if (!S_ISREG(info.st_mode)) return OpenFailure{ReadFailure::Unreadable, "not a regular file"};
  return std::nullopt;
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
  const std::filesystem::path temp = write_temp_file(path, source);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw_write_error(path, "cannot replace the file", error);
  }
}

std::size_t remove_dead_writers_temporaries(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::optional<pid_t> writer = temporary_file_writer(it->path().filename().native());
    if (!writer || *writer == ::getpid()) continue;
    // Only a process that is gone for certain: ESRCH, not a permission error.
    if (::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != std::filesystem::file_type::regular) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::filesystem::path keep_damaged_file(const std::filesystem::path& path) {
  const std::string base =
      path.filename().string() + ".corrupt-" + format_local(now(), "%Y%m%d-%H%M%S");
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const std::filesystem::path kept =
        path.parent_path() / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
    if (::link(path.c_str(), kept.c_str()) == 0) return kept;
    if (errno != EEXIST) {
      throw IoError("cannot keep the damaged file " + path.string() + " as " + kept.string() +
                    ": " + errno_text(errno));
    }
  }
  throw IoError("cannot keep the damaged file " + path.string() + ": every name is taken");
}

bool create_file_if_absent(const std::filesystem::path& path, std::string_view content) {
  struct stat info {};
  if (!holds_nul(path) && ::lstat(path.c_str(), &info) == 0) return false;
  const std::filesystem::path temp =
      write_temp_file(path, [content](const TextSink& sink) { sink(content); });
  // link() fails with EEXIST instead of replacing, so a file that appeared meanwhile wins.
  const int result = ::link(temp.c_str(), path.c_str());
  const int error = errno;
  ::unlink(temp.c_str());
  if (result == 0) return true;
  if (error == EEXIST) return false;
  throw_write_error(path, "cannot create the file", error);
}

ReadResult read_regular_file(const std::filesystem::path& path, FinalLink link) {
  FileDescriptor fd;
  struct stat info {};
  if (auto failure = open_regular(path, fd, info, link)) {
    return ReadResult{std::nullopt, failure->kind, failure->error};
  }
  std::string bytes;
  if (const int error = read_up_to(fd.get(), static_cast<std::size_t>(info.st_size),
                                   std::string::npos - 1, bytes)) {
    return ReadResult{std::nullopt, ReadFailure::Unreadable, error};
  }
  return ReadResult{std::move(bytes), ReadFailure::Missing};
}

std::optional<ReadFailure> read_regular_file_blocks(
    const std::filesystem::path& path, const std::function<void(std::string_view)>& block) {
  FileDescriptor fd;
  struct stat info {};
  if (auto failure = open_regular(path, fd, info)) return failure->kind;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadFailure::Unreadable;
    }
    if (got == 0) return std::nullopt;
    block(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
}

std::optional<std::string> read_regular_file_start(const std::filesystem::path& path, std::size_t size) {
  FileDescriptor fd;
  struct stat info {};
  if (open_regular(path, fd, info)) return std::nullopt;
  std::string bytes;
  if (read_up_to(fd.get(), size, size, bytes) != 0) return std::nullopt;
  if (bytes.size() > size) bytes.resize(size);
  return bytes;
}

std::string read_file_bytes(const std::filesystem::path& path) {
  FileDescriptor fd;
  struct stat info {};
  if (auto failure = open_regular(path, fd, info)) {
    throw IoError("Cannot read " + path.string() + ": " + failure->reason);
  }
  std::string bytes;
  if (const int error = read_up_to(fd.get(), static_cast<std::size_t>(info.st_size),
                                   std::string::npos - 1, bytes)) {
    throw IoError("Cannot read " + path.string() + ": " + errno_text(error));
  }
  return bytes;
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
  if (::stat(std::string(path).c_str(), &info) != 0) return std::nullopt;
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
  FileDescriptor fd;
  struct stat info {};
  if (auto failure = open_regular(path, fd, info)) {
    throw IoError("Cannot read " + path.string() + ": " + failure->reason);
  }
  const std::size_t limit = max_source_bytes();
  const auto size = static_cast<unsigned long long>(info.st_size);
  if (size > limit) throw_too_large(path, size, limit, false);
  std::string bytes;
  if (const int error = read_up_to(fd.get(), static_cast<std::size_t>(size), limit, bytes)) {
    throw IoError("Cannot read " + path.string() + ": " + errno_text(error));
  }
  if (bytes.size() > limit) throw_too_large(path, limit, limit, true);  // grew while read
  return decode_source_text(std::move(bytes));
}

std::string decode_source_text(std::string bytes) {
  if (!is_valid_utf8(bytes)) bytes = decode_utf8_lossy(bytes);
  if (bytes.find('\r') != std::string::npos) bytes = normalize_newlines(bytes);
  return bytes;
}

}  // namespace nurvex::common
