#pragma once
// A whole regular file mapped read-only into memory. Derived files of the stores (mirrors,
// journals) are read this way: pages come straight from the page cache, nothing is copied or
// parsed, and several processes share them.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/file_identity.hpp"

namespace nurvex::common {

// The size of a huge page on x86-64 and ARM64 (with 4 KiB pages). Large files are written in
// pieces of it and mapped with a hint to use it.
inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// Asks the kernel to map the pages of this range of a mapping in now, in one call instead of a
// fault per page, as a reader about to read all of it would. Only a hint: failures are ignored.
void populate_pages(std::string_view range);

class MappedFile {
 public:
  // The file's bytes and identity as mapped; nullptr when nothing is at the path. Throws IoError
  // when something is there but is not a readable regular file, and std::bad_alloc when no
  // address space is left to map it.
  static std::shared_ptr<const MappedFile> open(const std::filesystem::path& path);

  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view bytes() const { return {data_, size_}; }
  const FileIdentity& identity() const { return identity_; }
  // Tells the kernel the mapped pages are no longer needed in memory (they are read again from
  // the page cache or the disk when touched).
  void release_pages() const;

 private:
  MappedFile(const char* data, std::size_t size, const FileIdentity& identity)
      : data_(data), size_(size), identity_(identity) {}

  const char* data_;
  std::size_t size_;
  FileIdentity identity_;
};

}  // namespace nurvex::common
