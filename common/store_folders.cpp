#include "common/store_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "common/absolute_path.hpp"
#include "common/errors.hpp"
#include "common/no_follow.hpp"

namespace nurvex::common {

namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

// The store folders, as absolute_path spells them (".." kept: a link before one is followed),
// each with a descriptor of the folder its path named when last used.
struct StoreFolder {
  std::shared_ptr<const FileDescriptor> fd;
  dev_t device = 0;
  ino_t inode = 0;
};

// How many folders below the store folders are kept open, the last used first.
constexpr std::size_t KEPT_INNER_FOLDERS = 16;

struct StoreFolders {
  std::mutex mutex;
  std::map<std::string, StoreFolder, std::less<>> folders;
  std::vector<std::pair<std::string, StoreFolder>> inner;  // by absolute path
  std::atomic<bool> any{false};
};

StoreFolders& store_folders() {
  static StoreFolders folders;
  return folders;
}

// The outermost store folder the path lies below, and the path below it; false for none.
bool store_place(const std::filesystem::path& path, std::string& folder, std::string& below) {
  StoreFolders& stores = store_folders();
  if (!stores.any.load(std::memory_order_acquire)) return false;
  std::string absolute;
  try {
    absolute = absolute_path(path.native());
  } catch (const std::exception&) {
    return false;  // the working directory is gone: nothing relative can be reached
  }
  std::lock_guard lock(stores.mutex);
  for (std::size_t slash = absolute.find('/', 1); slash != std::string::npos;
       slash = absolute.find('/', slash + 1)) {
    const std::string_view prefix(absolute.data(), slash);
    if (stores.folders.count(prefix) == 0) continue;
    folder.assign(prefix);
    below = absolute.substr(slash + 1);
    return !below.empty();
  }
  return false;
}

// The store folder its path names now (a link there, or above it, followed: its user named it),
// opened once and kept while the path names that folder; nullptr with errno when it cannot be.
std::shared_ptr<const FileDescriptor> open_store_folder(const std::string& folder) {
  struct stat now {};
  if (::stat(folder.c_str(), &now) != 0) return nullptr;
  StoreFolders& stores = store_folders();
  std::lock_guard lock(stores.mutex);
  StoreFolder& kept = stores.folders[folder];
  if (kept.fd == nullptr || kept.device != now.st_dev || kept.inode != now.st_ino) {
    auto fd = std::make_shared<const FileDescriptor>(
        ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat opened {};
    if (fd->get() < 0 || ::fstat(fd->get(), &opened) != 0) return nullptr;
    kept = {std::move(fd), opened.st_dev, opened.st_ino};
  }
  return kept.fd;
}

// A folder below a store folder, opened earlier with no link on the way, while its path (links
// followed) still names that folder; nullptr otherwise. Whatever now leads there, the folder was
// never reached through a link, and a folder can be moved only where its mover may write anyway.
std::shared_ptr<const FileDescriptor> kept_inner_folder(const std::string& path) {
  StoreFolder kept;
  {
    StoreFolders& stores = store_folders();
    std::lock_guard lock(stores.mutex);
    for (const auto& [kept_path, folder] : stores.inner) {
      if (kept_path == path) kept = folder;
    }
  }
  struct stat now {};
  if (kept.fd == nullptr || ::stat(path.c_str(), &now) != 0 || now.st_dev != kept.device ||
      now.st_ino != kept.inode) {
    return nullptr;
  }
  return kept.fd;
}

void keep_inner_folder(const std::string& path, std::shared_ptr<const FileDescriptor> fd) {
  struct stat opened {};
  if (::fstat(fd->get(), &opened) != 0) return;
  StoreFolders& stores = store_folders();
  std::lock_guard lock(stores.mutex);
  auto& inner = stores.inner;
  std::erase_if(inner, [&](const auto& kept) { return kept.first == path; });
  if (inner.size() >= KEPT_INNER_FOLDERS) inner.pop_back();
  inner.insert(inner.begin(), {path, StoreFolder{std::move(fd), opened.st_dev, opened.st_ino}});
}

FolderEntry::Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FolderEntry::Kind::File;
  if (S_ISDIR(mode)) return FolderEntry::Kind::Folder;
  if (S_ISLNK(mode)) return FolderEntry::Kind::Link;
  return FolderEntry::Kind::Other;
}

// Removes what the folder open on `fd` holds, following no link.
void empty_folder(int fd, const std::filesystem::path& shown) {
  int error = 0;
  const int listed = ::dup(fd);
  if (listed < 0) throw IoError("cannot remove " + shown.string() + ": " + errno_text(errno));
  for (const FolderEntry& entry : folder_entries(FileDescriptor(listed), error)) {
    const std::filesystem::path inner = shown / entry.name;
    if (entry.kind == FolderEntry::Kind::Folder) {
      const FileDescriptor folder(
          ::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (folder.get() < 0)
        throw IoError("cannot remove " + inner.string() + ": " + errno_text(errno));
      empty_folder(folder.get(), inner);
    }
    const int flags = entry.kind == FolderEntry::Kind::Folder ? AT_REMOVEDIR : 0;
    if (::unlinkat(fd, entry.name.c_str(), flags) != 0 && errno != ENOENT) {
      throw IoError("cannot remove " + inner.string() + ": " + errno_text(errno));
    }
  }
  if (error != 0) throw IoError("cannot list " + shown.string() + ": " + errno_text(error));
}

}  // namespace

void add_store_folder(const std::filesystem::path& folder) {
  std::string absolute = absolute_path(folder.native());
  // A store kept in the working folder itself (or the root) leaves the project's files as they
  // are: they are the project's, not the store's.
  if (absolute == "/" || absolute == "//" || absolute == absolute_path(".")) return;
  StoreFolders& stores = store_folders();
  std::lock_guard lock(stores.mutex);
  stores.folders.try_emplace(std::move(absolute));
  stores.any.store(true, std::memory_order_release);
}

// --- PathAt ----------------------------------------------------------------------------------

PathAt::PathAt(const std::filesystem::path& path) : path_(path) {
  if (path.native().find('\0') != std::string::npos) {
    error_ = ENOENT;  // a path holding NUL names nothing
    return;
  }
  std::string store;
  std::string below;
  if (!store_place(path, store, below)) {
    name_ = path.native();
    return;
  }
  in_store_ = true;
  const std::size_t slash = below.rfind('/');
  name_ = slash == std::string::npos ? below : below.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "" : below.substr(0, slash);
  const std::string folder_path = store + "/" + folder;
  if (!folder.empty()) {
    if (auto kept = kept_inner_folder(folder_path)) {
      folder_ = std::move(kept);
      return;
    }
  }
  folder_ = open_store_folder(store);
  if (folder_ == nullptr) {
    error_ = errno;
    return;
  }
  if (folder.empty()) return;
  folder_ = std::make_shared<const FileDescriptor>(
      open_without_links(folder_->get(), folder, O_PATH | O_DIRECTORY));
  if (folder_->get() >= 0) {
    keep_inner_folder(folder_path, folder_);
    return;
  }
  error_ = errno;
  if (error_ != ELOOP) return;
  // Name the first part of the way that is a link.
  std::filesystem::path link = store;
  for (const std::filesystem::path& part : std::filesystem::path(folder)) {
    link /= part;
    struct stat info {};
    if (::lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) break;
  }
  throw IoError("refused " + path.string() + ": " + link.string() +
                " is a symbolic link inside a store, which is never followed");
}

PathAt PathAt::beside(const std::string& name) const {
  PathAt other;
  other.path_ = path_.parent_path() / name;
  other.in_store_ = in_store_;
  other.error_ = error_;
  other.name_ = in_store_ ? name : other.path_.native();
  other.folder_ = folder_;
  return other;
}

void PathAt::refuse_link() const {
  throw IoError("refused " + path_.string() +
                ": it is a symbolic link inside a store, which is never followed");
}

bool PathAt::failed() const {
  if (error_ == 0) return false;
  errno = error_;
  return true;
}

int PathAt::open(int flags, mode_t mode) const {
  if (failed()) return -1;
  if (!in_store_) return ::openat(AT_FDCWD, name_.c_str(), flags | O_CLOEXEC, mode);
  const int fd = ::openat(dirfd(), name_.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    const int error = errno;
    struct stat info {};
    // A folder opened at a link fails as no folder.
    if (error == ELOOP ||
        (error == ENOTDIR && ::fstatat(dirfd(), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(info.st_mode))) {
      refuse_link();
    }
    errno = error;
    return -1;
  }
  struct stat info {};
  if ((flags & O_PATH) != 0 && ::fstat(fd, &info) == 0 && S_ISLNK(info.st_mode)) {
    ::close(fd);
    refuse_link();
  }
  return fd;
}

int PathAt::stat(struct stat& info, int at_flags) const {
  if (failed()) return -1;
  if (!in_store_) return ::fstatat(AT_FDCWD, name_.c_str(), &info, at_flags);
  if (::fstatat(dirfd(), name_.c_str(), &info, at_flags | AT_SYMLINK_NOFOLLOW) != 0) {
    return -1;
  }
  if (S_ISLNK(info.st_mode)) refuse_link();
  return 0;
}

int PathAt::unlink(int at_flags) const {
  if (failed()) return -1;
  return ::unlinkat(dirfd(), name_.c_str(), at_flags);
}

int PathAt::make_folder(mode_t mode) const {
  if (failed()) return -1;
  return ::mkdirat(dirfd(), name_.c_str(), mode);
}

int PathAt::rename_to(const PathAt& target, unsigned int flags) const {
  if (failed() || target.failed()) return -1;
  return ::renameat2(dirfd(), name_.c_str(), target.dirfd(), target.name_.c_str(), flags);
}

int PathAt::link_to(const PathAt& target) const {
  if (failed() || target.failed()) return -1;
  return ::linkat(dirfd(), name_.c_str(), target.dirfd(), target.name_.c_str(), 0);
}

// --- folders ---------------------------------------------------------------------------------

std::vector<FolderEntry> folder_entries(FileDescriptor folder, int& error) {
  error = 0;
  std::vector<FolderEntry> entries;
  DIR* listing = ::fdopendir(folder.get());
  if (listing == nullptr) {
    error = errno;
    return entries;
  }
  folder.release();  // the listing owns it now
  const int fd = ::dirfd(listing);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry found{std::string(name), FolderEntry::Kind::Other};
    switch (entry->d_type) {
      case DT_REG: found.kind = FolderEntry::Kind::File; break;
      case DT_DIR: found.kind = FolderEntry::Kind::Folder; break;
      case DT_LNK: found.kind = FolderEntry::Kind::Link; break;
      case DT_UNKNOWN: {  // a file system that gives no type: asked, without following
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
          found.kind = kind_of(info.st_mode);
        }
        break;
      }
      default: break;
    }
    entries.push_back(std::move(found));
  }
  ::closedir(listing);
  return entries;
}

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder) {
  FileDescriptor fd(PathAt(folder).open(O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return {};
    throw IoError("cannot list " + folder.string() + ": " + errno_text(errno));
  }
  int error = 0;
  std::vector<FolderEntry> entries = folder_entries(std::move(fd), error);
  if (error != 0) throw IoError("cannot list " + folder.string() + ": " + errno_text(error));
  return entries;
}

int make_folder(const std::filesystem::path& folder, bool with_parents) {
  const auto make_one = [](const std::filesystem::path& path) {
    const PathAt at(path);
    if (at.make_folder(0777) == 0) return 0;
    const int error = errno;
    struct stat info {};
    if (error != EEXIST) return error;
    return at.stat(info) == 0 && S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  };
  if (with_parents) {
    std::filesystem::path above;
    for (const std::filesystem::path& part : folder.parent_path()) {
      above /= part;
      if (part == "/" || part.empty()) continue;
      if (const int error = make_one(above)) return error;
    }
  }
  return make_one(folder);
}

bool remove_file(const std::filesystem::path& file) {
  if (PathAt(file).unlink() == 0) return true;
  if (errno == ENOENT) return false;
  throw IoError("cannot remove " + file.string() + ": " + errno_text(errno));
}

void remove_folder_tree(const std::filesystem::path& folder) {
  const PathAt at(folder);
  // Never through a link, below a store folder or not: what it names is not the folder's.
  FileDescriptor fd(at.open(O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (fd.get() < 0) throw IoError("cannot remove " + folder.string() + ": " + errno_text(errno));
  empty_folder(fd.get(), folder);
  if (at.unlink(AT_REMOVEDIR) != 0) {
    throw IoError("cannot remove " + folder.string() + ": " + errno_text(errno));
  }
}

}  // namespace nurvex::common
