#pragma once
// The folders that hold a store (a coding root, a data root). What lies in one can come from
// elsewhere: a cloned repository may ship its store folders with symbolic links in them, which
// would make a reader copy a file of the user's into the store, or a writer create, replace or
// rename files in a folder outside it. So below a store folder nothing is followed: each file
// and folder of the store is reached from the store folder with no link on the way, and one that
// is a link is refused with an IoError that names it, by every reader and writer. The store
// folder itself was named by the user (--root, the environment, the default) and may be a link.
//
// The file helpers of common/ take paths; they reach every path through PathAt, which applies
// this rule below the store folders and leaves every other path as the system calls take it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/file_descriptor.hpp"

namespace nurvex::common {

// Makes the folder a store folder for the rest of the process (not the working folder itself,
// whose files are the project's). Nothing is opened or created.
void add_store_folder(const std::filesystem::path& folder);

// A path as the *at system calls take it. Below a store folder: the folder it lies in, opened
// from the store folder with no link on the way (one there throws IoError naming it), and its
// last name; the calls then follow no link at that name either, and one there throws IoError
// naming it (unlink and rename, which never follow one, remove or replace it). Elsewhere: the
// working directory and the path as it is, for calls that behave as their plain forms. A folder
// on the way that cannot be opened (missing, not a folder) makes every call fail with its errno.
class PathAt {
 public:
  explicit PathAt(const std::filesystem::path& path);
  PathAt(PathAt&&) = default;
  PathAt& operator=(PathAt&&) = default;

  // The path `name` names in the same folder (a file written beside this one).
  PathAt beside(const std::string& name) const;

  bool in_store() const { return in_store_; }
  const std::filesystem::path& path() const { return path_; }

  // openat; -1 with errno.
  int open(int flags, mode_t mode = 0) const;
  // fstatat with `at_flags` (0 follows a link at the name, outside a store); -1 with errno.
  int stat(struct stat& info, int at_flags = 0) const;
  // unlinkat (AT_REMOVEDIR for a folder), mkdirat, renameat2 (with `flags` such as
  // RENAME_NOREPLACE) and linkat (which follows no link); -1 with errno.
  int unlink(int at_flags = 0) const;
  int make_folder(mode_t mode) const;
  int rename_to(const PathAt& target, unsigned int flags = 0) const;
  int link_to(const PathAt& target) const;

  // Throws the IoError that names the link at the path (a store file or folder that is one).
  [[noreturn]] void refuse_link() const;

 private:
  PathAt() = default;
  // Fails the call with the error met while opening the folder; false when there is none.
  bool failed() const;

  // The folder's descriptor below a store folder, AT_FDCWD elsewhere.
  int dirfd() const { return in_store_ ? folder_->get() : AT_FDCWD; }

  std::filesystem::path path_;
  bool in_store_ = false;
  std::shared_ptr<const FileDescriptor> folder_;  // below a store folder
  std::string name_;  // below a store folder: the last name; elsewhere the whole path
  int error_ = 0;     // errno of opening the folder
};

// What a folder holds, each entry by name and kind (a link is a link, never what it names).
struct FolderEntry {
  enum class Kind { File, Folder, Link, Other };
  std::string name;
  Kind kind = Kind::Other;
};
// The entries of the folder open on `folder` (opened for reading, and closed here), in the
// order it lists them, "." and ".." left out. `error` gets the errno of a listing that failed.
std::vector<FolderEntry> folder_entries(FileDescriptor folder, int& error);
// The entries of the folder at the path (PathAt); empty when nothing is there. Throws IoError
// naming the folder when it cannot be listed.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder);

// Makes the folder (with the folders above it when `with_parents`); one already there is fine.
// Gives 0, or the errno of the failure (ENOTDIR when something else stands there).
int make_folder(const std::filesystem::path& folder, bool with_parents = false);

// Removes the file (never a folder); false when nothing was there. Throws IoError on failure.
bool remove_file(const std::filesystem::path& file);

// Removes the folder and all it holds, following no link (a link in it is removed as a link).
// Throws IoError on failure.
void remove_folder_tree(const std::filesystem::path& folder);

}  // namespace nurvex::common
