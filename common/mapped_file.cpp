#include "common/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "common/errors.hpp"
#include "common/store_folders.hpp"

namespace nurvex::common {

namespace {

// Bytes that stand for an empty file: mmap refuses a length of zero.
constexpr char EMPTY[1] = {0};

}  // namespace

std::shared_ptr<const MappedFile> MappedFile::open(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return nullptr;
  const int fd = PathAt(path).open(O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return nullptr;
    throw IoError("cannot open " + path.string() + ": " + std::strerror(errno));
  }
  const std::optional<FileIdentity> found = descriptor_identity(fd);
  if (!found) {
    ::close(fd);
    throw IoError("cannot map " + path.string() + ": not a regular file");
  }
  const FileIdentity identity = *found;
  const auto size = static_cast<std::size_t>(identity.size);
  if (size == 0) {
    ::close(fd);
    return std::shared_ptr<const MappedFile>(new MappedFile(EMPTY, 0, identity));
  }
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  const int map_error = errno;
  ::close(fd);  // the mapping keeps the file
  if (data == MAP_FAILED) {
    // The address space is used up: memory ran out, as when an allocation fails. The file may
    // be sound, and no reader may take it for one that cannot be read.
    if (map_error == ENOMEM) throw std::bad_alloc();
    throw IoError("cannot map " + path.string() + ": " + std::strerror(map_error));
  }
  // Large files are read in huge pages where the kernel can (a hint: a page cache that holds the
  // file in small pages maps it in small pages). A process's first pass over a large mapping then
  // costs a fraction of its page-table work.
  if (size >= HUGE_PAGE_BYTES) ::madvise(data, size, MADV_HUGEPAGE);
  return std::shared_ptr<const MappedFile>(
      new MappedFile(static_cast<const char*>(data), size, identity));
}

MappedFile::~MappedFile() {
  if (size_ > 0) ::munmap(const_cast<char*>(data_), size_);
}

void populate_pages(std::string_view range) {
  if (range.empty()) return;
  const auto page = static_cast<std::uintptr_t>(::getpagesize());
  const auto begin = reinterpret_cast<std::uintptr_t>(range.data()) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(range.data()) + range.size();
#ifdef MADV_POPULATE_READ
  if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ) == 0) return;
#endif
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_WILLNEED);
}

void MappedFile::release_pages() const {
  if (size_ > 0) ::madvise(const_cast<char*>(data_), size_, MADV_DONTNEED);
}

}  // namespace nurvex::common
