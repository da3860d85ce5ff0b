/*
 * Records the working directory's path with its device and inode when built, and check() stats
 * that path again to tell whether it still leads to the same folder. A missing path, or one whose
 * part is no longer a folder, counts as gone. Any other stat failure is reported with its own
 * message.
 */
#include "host/working_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/errors.hpp"
#include "common/text.hpp"

namespace nurvex::host {

namespace {

std::string errno_message(int error) { return std::generic_category().message(error); }

}  // namespace

WorkingFolder::WorkingFolder() {
  std::error_code error;
  path_ = std::filesystem::current_path(error).string();
  if (error) throw IoError("cannot tell the working folder: " + error.message());
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) {
    throw IoError("cannot look at the working folder " + common::in_quotes(path_) + ": " +
                  errno_message(errno));
  }
  device_ = info.st_dev;
  inode_ = info.st_ino;
}

void WorkingFolder::check() const {
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0) {
    if (info.st_dev == device_ && info.st_ino == inode_) return;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    throw IoError("cannot look at the working folder " + common::in_quotes(path_) + ": " +
                  errno_message(errno));
  }
  // Reached both when the path leads to another device or inode and when stat fails with ENOENT or
  // ENOTDIR.
  throw IoError("the working folder " + common::in_quotes(path_) +
                " is gone (renamed, moved or deleted since the server started); start the "
                "server again in the project's folder");
}

}  // namespace nurvex::host
