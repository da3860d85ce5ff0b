// A FUSE pass-through of a backing folder that behaves, where a test asks it to, as the file
// systems users keep projects on and the kernel's own file systems do not:
//   --no-links         hard links refused with EPERM, as exFAT and FAT refuse them;
//   --no-rename-flags  renames with flags (RENAME_NOREPLACE) refused with EINVAL, as on file
//                      systems that only know the plain rename;
//   --fold-case        names looked up without regard to ASCII case, each kept as it was
//                      written, as on exFAT and FAT;
//   --clock FILE       every change stamped with the time FILE holds (whole seconds since the
//                      epoch), reported in whole seconds with no change time of its own (it is
//                      the modification time): a file server whose clock is not the machine's.
// Usage: file_system_double [OPTIONS] BACKING MOUNT_POINT, then libfuse's own options. It runs
// single-threaded in the foreground until it is unmounted or sent SIGTERM.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <linux/fs.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Settings {
  std::string backing;
  bool no_links = false;
  bool no_rename_flags = false;
  bool fold_case = false;
  std::string clock_file;
};
Settings settings;

int failed() { return -errno; }

// The name in the backing folder that `name` stands for: itself, or with folded case the entry
// that equals it but for case; itself when none does (a name about to be made).
std::string backing_name(const std::string& folder, const std::string& name) {
  struct stat info {};
  if (!settings.fold_case || ::lstat((folder + "/" + name).c_str(), &info) == 0) return name;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return name;
  std::string found = name;
  while (const dirent* entry = ::readdir(listing)) {
    if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

// The backing path of a path of the mount, each name looked up as the file system would.
std::string backing_path(const char* path) {
  std::string result = settings.backing;
  std::string rest = path;
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    if (end > start) result += "/" + backing_name(result, rest.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The file system's clock: what the clock file holds.
std::optional<time_t> clock_now() {
  if (settings.clock_file.empty()) return std::nullopt;
  std::ifstream in(settings.clock_file);
  long long seconds = 0;
  if (!(in >> seconds)) return std::nullopt;
  return static_cast<time_t>(seconds);
}

// Stamps a file or folder that just changed with the file system's clock.
void stamp(const std::string& path) {
  const std::optional<time_t> now = clock_now();
  if (!now) return;
  const timespec times[2] = {{*now, 0}, {*now, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void stamp_descriptor(int fd) {
  const std::optional<time_t> now = clock_now();
  if (!now) return;
  const timespec times[2] = {{*now, 0}, {*now, 0}};
  ::futimens(fd, times);
}

// With a clock of its own: whole seconds, and the change time is the modification time.
void report_times(struct stat* info) {
  if (settings.clock_file.empty()) return;
  info->st_atim.tv_nsec = 0;
  info->st_mtim.tv_nsec = 0;
  info->st_ctim = info->st_mtim;
}

void* on_init(fuse_conn_info*, fuse_config* config) {
  // Every look goes to the backing folder: nothing the kernel caches hides a change.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  config->use_ino = 1;
  config->hard_remove = 1;  // no .fuse_hidden files in listings
  config->nullpath_ok = 1;
  return nullptr;
}

int on_getattr(const char* path, struct stat* info, fuse_file_info* file) {
  const int result = file != nullptr ? ::fstat(static_cast<int>(file->fh), info)
                                     : ::lstat(backing_path(path).c_str(), info);
  if (result != 0) return failed();
  report_times(info);
  return 0;
}

int on_readlink(const char* path, char* buffer, size_t size) {
  const ssize_t length = ::readlink(backing_path(path).c_str(), buffer, size - 1);
  if (length < 0) return failed();
  buffer[length] = '\0';
  return 0;
}

int on_opendir(const char* path, fuse_file_info* file) {
  DIR* listing = ::opendir(backing_path(path).c_str());
  if (listing == nullptr) return failed();
  file->fh = reinterpret_cast<uint64_t>(listing);
  return 0;
}

int on_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* file,
               fuse_readdir_flags) {
  DIR* listing = reinterpret_cast<DIR*>(file->fh);
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    struct stat info {};
    info.st_ino = entry->d_ino;
    info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &info, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int on_releasedir(const char*, fuse_file_info* file) {
  ::closedir(reinterpret_cast<DIR*>(file->fh));
  return 0;
}

int on_mknod(const char* path, mode_t mode, dev_t device) {
  const std::string real = backing_path(path);
  if (::mknod(real.c_str(), mode, device) != 0) return failed();
  stamp(real);
  stamp(parent_of(real));
  return 0;
}

int on_mkdir(const char* path, mode_t mode) {
  const std::string real = backing_path(path);
  if (::mkdir(real.c_str(), mode) != 0) return failed();
  stamp(real);
  stamp(parent_of(real));
  return 0;
}

int on_unlink(const char* path) {
  const std::string real = backing_path(path);
  if (::unlink(real.c_str()) != 0) return failed();
  stamp(parent_of(real));
  return 0;
}

int on_rmdir(const char* path) {
  const std::string real = backing_path(path);
  if (::rmdir(real.c_str()) != 0) return failed();
  stamp(parent_of(real));
  return 0;
}

int on_symlink(const char* target, const char* path) {
  const std::string real = backing_path(path);
  if (::symlink(target, real.c_str()) != 0) return failed();
  stamp(parent_of(real));
  return 0;
}

int on_rename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0 && settings.no_rename_flags) return -EINVAL;
  const std::string source = backing_path(from);
  // The new name as written: a rename in case only changes the name the folder keeps.
  const std::string target_folder = parent_of(backing_path(to));
  const std::string written = std::string(to).substr(std::string(to).rfind('/') + 1);
  const std::string target = target_folder + "/" + written;
  const std::string existing = target_folder + "/" + backing_name(target_folder, written);
  if (existing != source && existing != target) {
    // Another spelling of the new name stands for another file: it is the one replaced.
    struct stat info {};
    if (::lstat(existing.c_str(), &info) == 0) {
      if (flags & RENAME_NOREPLACE) return -EEXIST;
      if ((S_ISDIR(info.st_mode) ? ::rmdir(existing.c_str()) : ::unlink(existing.c_str())) != 0) {
        return failed();
      }
    }
  }
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), flags) != 0) return failed();
  stamp(parent_of(source));
  stamp(target_folder);
  return 0;
}

int on_link(const char* from, const char* to) {
  if (settings.no_links) return -EPERM;
  const std::string real = backing_path(to);
  if (::link(backing_path(from).c_str(), real.c_str()) != 0) return failed();
  stamp(parent_of(real));
  return 0;
}

int on_chmod(const char* path, mode_t mode, fuse_file_info* file) {
  const int result = file != nullptr ? ::fchmod(static_cast<int>(file->fh), mode)
                                     : ::chmod(backing_path(path).c_str(), mode);
  return result == 0 ? 0 : failed();
}

int on_chown(const char* path, uid_t owner, gid_t group, fuse_file_info* file) {
  const int result = file != nullptr ? ::fchown(static_cast<int>(file->fh), owner, group)
                                     : ::lchown(backing_path(path).c_str(), owner, group);
  return result == 0 ? 0 : failed();
}

int on_truncate(const char* path, off_t size, fuse_file_info* file) {
  if (file != nullptr) {
    if (::ftruncate(static_cast<int>(file->fh), size) != 0) return failed();
    stamp_descriptor(static_cast<int>(file->fh));
    return 0;
  }
  const std::string real = backing_path(path);
  if (::truncate(real.c_str(), size) != 0) return failed();
  stamp(real);
  return 0;
}

int on_utimens(const char* path, const timespec given[2], fuse_file_info* file) {
  timespec times[2] = {given[0], given[1]};
  if (const std::optional<time_t> now = clock_now()) {
    for (timespec& time : times) {
      if (time.tv_nsec == UTIME_NOW) time = {*now, 0};
    }
  }
  const int result = file != nullptr ? ::futimens(static_cast<int>(file->fh), times)
                                     : ::utimensat(AT_FDCWD, backing_path(path).c_str(), times,
                                                   AT_SYMLINK_NOFOLLOW);
  return result == 0 ? 0 : failed();
}

int on_create(const char* path, mode_t mode, fuse_file_info* file) {
  const std::string real = backing_path(path);
  struct stat before {};
  const bool made = ::lstat(real.c_str(), &before) != 0;
  const int fd = ::open(real.c_str(), file->flags, mode);
  if (fd < 0) return failed();
  file->fh = static_cast<uint64_t>(fd);
  if (made || (file->flags & O_TRUNC)) stamp_descriptor(fd);
  if (made) stamp(parent_of(real));
  return 0;
}

int on_open(const char* path, fuse_file_info* file) {
  const int fd = ::open(backing_path(path).c_str(), file->flags);
  if (fd < 0) return failed();
  file->fh = static_cast<uint64_t>(fd);
  if (file->flags & O_TRUNC) stamp_descriptor(fd);
  return 0;
}

int on_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  const ssize_t got = ::pread(static_cast<int>(file->fh), buffer, size, offset);
  return got < 0 ? failed() : static_cast<int>(got);
}

int on_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  const ssize_t put = ::pwrite(static_cast<int>(file->fh), buffer, size, offset);
  if (put < 0) return failed();
  stamp_descriptor(static_cast<int>(file->fh));
  return static_cast<int>(put);
}

int on_statfs(const char*, struct statvfs* info) {
  return ::statvfs(settings.backing.c_str(), info) == 0 ? 0 : failed();
}

int on_release(const char*, fuse_file_info* file) {
  ::close(static_cast<int>(file->fh));
  return 0;
}

int on_fsync(const char*, int data_only, fuse_file_info* file) {
  const int fd = static_cast<int>(file->fh);
  return (data_only ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : failed();
}

off_t on_lseek(const char*, off_t offset, int whence, fuse_file_info* file) {
  const off_t result = ::lseek(static_cast<int>(file->fh), offset, whence);
  return result < 0 ? failed() : result;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> fuse_args = {argv[0]};
  std::vector<std::string> places;
  for (int n = 1; n < argc; ++n) {
    const std::string arg = argv[n];
    if (arg == "--no-links") {
      settings.no_links = true;
    } else if (arg == "--no-rename-flags") {
      settings.no_rename_flags = true;
    } else if (arg == "--fold-case") {
      settings.fold_case = true;
    } else if (arg == "--clock" && n + 1 < argc) {
      settings.clock_file = argv[++n];
    } else if (places.size() < 2 && !arg.starts_with('-')) {
      places.push_back(arg);
    } else {
      fuse_args.push_back(argv[n]);
    }
  }
  if (places.size() != 2) {
    std::fprintf(stderr, "usage: %s [OPTIONS] BACKING MOUNT_POINT [FUSE OPTIONS]\n", argv[0]);
    return 2;
  }
  char* backing = ::realpath(places[0].c_str(), nullptr);
  if (backing == nullptr) {
    std::perror(places[0].c_str());
    return 1;
  }
  settings.backing = backing;
  ::free(backing);
  fuse_args.push_back(places[1].data());
  static const char* const FOREGROUND[] = {"-f", "-s", "-o", "fsname=file_system_double"};
  for (const char* arg : FOREGROUND) fuse_args.push_back(const_cast<char*>(arg));

  fuse_operations operations{};
  operations.init = on_init;
  operations.getattr = on_getattr;
  operations.readlink = on_readlink;
  operations.opendir = on_opendir;
  operations.readdir = on_readdir;
  operations.releasedir = on_releasedir;
  operations.mknod = on_mknod;
  operations.mkdir = on_mkdir;
  operations.unlink = on_unlink;
  operations.rmdir = on_rmdir;
  operations.symlink = on_symlink;
  operations.rename = on_rename;
  operations.link = on_link;
  operations.chmod = on_chmod;
  operations.chown = on_chown;
  operations.truncate = on_truncate;
  operations.utimens = on_utimens;
  operations.create = on_create;
  operations.open = on_open;
  operations.read = on_read;
  operations.write = on_write;
  operations.statfs = on_statfs;
  operations.release = on_release;
  operations.fsync = on_fsync;
  operations.lseek = on_lseek;
  ::umask(0);
  return fuse_main(static_cast<int>(fuse_args.size()), fuse_args.data(), &operations, nullptr);
}
