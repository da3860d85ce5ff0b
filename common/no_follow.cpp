/*
 * Opens paths relative to a folder descriptor without following any symbolic link.
 * open_without_links asks openat2 to refuse links and, for relative paths, any escape from the
 * folder. Where that call is missing or refused, it walks the path part by part with openat and
 * O_NOFOLLOW. open_regular_without_links adds a look before the open and a check afterwards that
 * the opened file is the regular file looked at.
 */
#include "common/no_follow.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/file_descriptor.hpp"

namespace nurvex::common {

namespace {

// Set once openat2 fails with ENOSYS, so that later calls go straight to the part-by-part walk.
std::atomic<bool> g_no_openat2{false};  // the kernel has no openat2 (before Linux 5.6)

// The parts of a path, without empty ones and ".".
std::vector<std::string> parts_of(const std::string& path) {
  std::vector<std::string> parts;
  // Uses <= so the last part is taken even without a trailing slash. For example, "a//./b" yields
  // "a" and "b", while "" or "/" yields nothing.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && path.compare(start, end - start, ".") != 0) {
      parts.push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return parts;
}

std::atomic<bool> g_hooked{false};
std::mutex g_hook_mutex;
std::shared_ptr<const std::function<void(const std::filesystem::path&)>> g_before_open;

void before_open(const std::filesystem::path& path) {
  // The atomic flag lets calls skip the mutex while no hook is installed. The hook is copied under
  // the lock and run outside it.
  if (!g_hooked.load(std::memory_order_acquire)) return;
  std::shared_ptr<const std::function<void(const std::filesystem::path&)>> hook;
  {
    std::lock_guard guard(g_hook_mutex);
    hook = g_before_open;
  }
  if (hook) (*hook)(path);
}

}  // namespace

int open_without_links(int folder, const std::filesystem::path& path, int flags, mode_t mode) {
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos) {
    errno = ENOENT;
    return -1;
  }
  if (!g_no_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 refuses a nonzero mode unless the flags create a file.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // RESOLVE_BENEATH stops a relative path from resolving outside folder, for example through
    // "..". It would refuse an absolute path, so it is left off for those.
    if (text.empty() || text.front() != '/') how.resolve |= RESOLVE_BENEATH;
    const long fd =
        ::syscall(SYS_openat2, folder, text.empty() ? "." : text.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) {
      g_no_openat2.store(true, std::memory_order_relaxed);
    } else if (errno != EPERM) {  // a sandbox may refuse the call itself
      return -1;
    }
  }
  return detail::open_part_by_part(folder, path, flags, mode);
}

OpenedFile open_regular_without_links(int folder, const std::filesystem::path& path) {
  OpenedFile file;
  const auto fail = [&file](int error) {
    // A missing file or a non-folder in the path counts as Missing, and anything else as
    // Unreadable. An error of 0 marks something that exists but is no regular file, or was
    // swapped.
    file.failure =
        error == ENOENT || error == ENOTDIR ? ReadFailure::Missing : ReadFailure::Unreadable;
    file.error = error;
    return std::move(file);
  };
  if (path.native().find('\0') != std::string::npos) return fail(ENOENT);
  // A look first, so that what is no regular file (a FIFO, a device) is never opened.
  struct stat look {};
  if (::fstatat(folder, path.c_str(), &look, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    // The look follows links above the file: missing only if no link led there.
    if (error == ENOENT || error == ENOTDIR) {
      // Retried without following links, to tell a target reached through a link (ELOOP) or
      // outside the folder (EXDEV) apart from one that does not exist.
      const FileDescriptor way(open_without_links(folder, path, O_PATH));
      if (way.get() < 0 && (errno == ELOOP || errno == EXDEV)) return fail(errno);
    }
    return fail(error);
  }
  if (S_ISLNK(look.st_mode)) return fail(ELOOP);
  if (!S_ISREG(look.st_mode)) return fail(0);
  before_open(path);
  file.fd = FileDescriptor(open_without_links(folder, path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!file.is_open()) return fail(errno);
  if (::fstat(file.fd.get(), &file.info) != 0) {
    const int error = errno;
    file.fd.reset();
    return fail(error);
  }
  // Swapped since the look for another file of the tree: not the one looked at.
  if (!S_ISREG(file.info.st_mode) || file.info.st_dev != look.st_dev ||
      file.info.st_ino != look.st_ino) {
    file.fd.reset();
    file.swapped = true;
    return fail(0);
  }
  return file;
}

std::filesystem::path with_folder_resolved(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  std::error_code error;
  // Resolves only the folder part and keeps the file name as given. On failure the unresolved
  // folder is used.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
  return (error ? folder : resolved) / file.filename();
}

void refuse_symbolic_link(const std::filesystem::path& file, std::string_view what) {
  struct stat info {};
  // lstat tests only the last part of the path; a link earlier in it is followed.
  if (::lstat(file.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    throw IoError("cannot open " + std::string(what) + " " + file.string() +
                  ": it is a symbolic link");
  }
}

namespace detail {

int open_part_by_part(int folder, const std::filesystem::path& file, int flags, mode_t mode) {
  const std::string& path = file.native();
  const bool absolute = !path.empty() && path.front() == '/';
  FileDescriptor root;
  if (absolute) {
    root = FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return -1;
  }
  const int start = absolute ? root.get() : folder;
  std::vector<FileDescriptor> way;  // the folders entered below `start`
  const auto here = [&] { return way.empty() ? start : way.back().get(); };
  std::vector<std::string> parts = parts_of(path);
  if (parts.empty()) parts.push_back(".");
  // Every part but the last must be a folder. Each is opened with O_PATH and O_NOFOLLOW, so a part
  // that is a link fails.
  for (std::size_t n = 0; n + 1 < parts.size(); ++n) {
    if (parts[n] == "..") {
      if (!way.empty()) {
        way.pop_back();
      } else if (!absolute) {
        errno = EXDEV;
        return -1;
      }
      continue;
    }
    const int next =
        ::openat(here(), parts[n].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // O_PATH with O_NOFOLLOW opens a link itself, which is then no folder.
      struct stat info {};
      const int error = errno;
      errno = error == ENOTDIR &&
                      ::fstatat(here(), parts[n].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(info.st_mode)
                  ? ELOOP
                  : error;
      return -1;
    }
    way.emplace_back(next);
  }
  std::string last = parts.back();
  if (last == "..") {
    if (!way.empty()) {
      way.pop_back();
    } else if (!absolute) {
      errno = EXDEV;
      return -1;
    }
    last = ".";
  }
  const int fd = ::openat(here(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  struct stat info {};
  if (fd < 0) {
    // A folder asked for at a link fails as no folder.
    const int error = errno;
    errno = error == ENOTDIR && ::fstatat(here(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(info.st_mode)
                ? ELOOP
                : error;
    return -1;
  }
  // With O_PATH, O_NOFOLLOW opens a final link itself instead of failing, so it is closed and
  // reported as ELOOP.
  if ((flags & O_PATH) != 0 && ::fstat(fd, &info) == 0 && S_ISLNK(info.st_mode)) {
    ::close(fd);
    errno = ELOOP;
    return -1;
  }
  return fd;
}

}  // namespace detail

namespace testing {

void set_before_open(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard guard(g_hook_mutex);
  // Held by shared pointer so that before_open can keep running a hook even if it is replaced
  // meanwhile.
  g_before_open = hook ? std::make_shared<const std::function<void(const std::filesystem::path&)>>(
                             std::move(hook))
                       : nullptr;
  g_hooked.store(g_before_open != nullptr, std::memory_order_release);
}

}  // namespace testing

}  // namespace nurvex::common
