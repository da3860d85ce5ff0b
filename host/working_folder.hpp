#pragma once
// The folder `nurvex serve` works in, as it was when the server started. A client or the user may
// rename or delete it while the server runs: the process's working directory moves with it (or
// is gone), while what was opened or named from its path at start does not follow (the coding
// root under the old path, the conversation database already open in the moved folder or
// deleted with it). A tool call that works on a store checks first that the path still leads to
// the folder the server started in, so that it answers an error instead of writing where nothing
// is kept, and no store folder is made again at the old path.
#include <sys/types.h>

#include <string>

namespace nurvex::host {

class WorkingFolder {
 public:
  // The current working directory, as it is now. Throws IoError when it cannot be told.
  WorkingFolder();

  // Throws Error naming the folder when its path no longer leads to the folder the server
  // started in (renamed, moved, deleted, or another folder made at its path).
  void check() const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace nurvex::host
