#include "common/no_follow.hpp"

#include <sys/stat.h>

#include <string>

#include "common/errors.hpp"

namespace nurvex::common {

std::filesystem::path with_folder_resolved(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
  return (error ? folder : resolved) / file.filename();
}

void refuse_symbolic_link(const std::filesystem::path& file, std::string_view what) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    throw IoError("cannot open " + std::string(what) + " " + file.string() +
                  ": it is a symbolic link");
  }
}

}  // namespace nurvex::common
