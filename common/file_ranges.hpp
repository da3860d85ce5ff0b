#pragma once
// Byte ranges of one version of a file, read while it is open: the text of items of a store file
// that did not change, copied when the file is written whole again, or read one at a time. The
// open descriptor keeps that version readable even after the file was replaced (by rename).
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/file_identity.hpp"

namespace nurvex::common {

class FileRanges {
 public:
  // Opens the file when it is the version `identity`; usable() says whether it was.
  FileRanges(const std::filesystem::path& file, const FileIdentity& identity);
  ~FileRanges();
  FileRanges(const FileRanges&) = delete;
  FileRanges& operator=(const FileRanges&) = delete;

  bool usable() const { return fd_ >= 0; }
  // Appends bytes [begin, end) of the file; MirrorMismatchError when they do not lie inside it,
  // IoError when they cannot be read (the file was cut short in place).
  void append(std::string& out, std::uint64_t begin, std::uint64_t end) const;
  std::string read(std::uint64_t begin, std::uint64_t end) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace nurvex::common
