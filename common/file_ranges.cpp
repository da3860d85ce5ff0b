/*
 * Reads byte ranges of one file version through a descriptor that is kept only when fstat on it
 * matches the expected identity. Every range is bounded by that identity's size and read with
 * pread into the tail of a caller's string.
 */
#include "common/file_ranges.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.hpp"
#include "common/mirror_ranges.hpp"
#include "common/store_folders.hpp"

namespace nurvex::common {

FileRanges::FileRanges(const std::filesystem::path& file, const FileIdentity& identity) {
  fd_ = PathAt(file).open(O_RDONLY | O_NONBLOCK);
  // A failed open or a different version leaves fd_ at -1, so usable() is false.
  if (fd_ >= 0 && descriptor_identity(fd_) != identity) {
    ::close(fd_);
    fd_ = -1;
  }
  size_ = static_cast<std::uint64_t>(identity.size);
}

FileRanges::~FileRanges() {
  if (fd_ >= 0) ::close(fd_);
}

void FileRanges::append(std::string& out, std::uint64_t begin, std::uint64_t end) const {
  // The ranges come from a mirror, whose bytes may be damaged.
  if (begin > end || end > size_) {
    throw MirrorMismatchError("a stored item's text is said to lie outside its file");
  }
  const std::size_t used = out.size();
  out.resize(used + (end - begin));
  std::size_t done = 0;
  while (done < end - begin) {
    const ssize_t got = ::pread(fd_, out.data() + used + done, end - begin - done,
                                static_cast<off_t>(begin + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes before the range's end means the file is now shorter than its identity said; the
    // caller's string gets back its old length before the throw.
    if (got <= 0) {
      out.resize(used);
      throw IoError("cannot read a stored item: the file was cut short");
    }
    done += static_cast<std::size_t>(got);
  }
}

std::string FileRanges::read(std::uint64_t begin, std::uint64_t end) const {
  std::string text;
  append(text, begin, end);
  return text;
}

}  // namespace nurvex::common
