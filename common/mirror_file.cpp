/*
 * Reads, checks, writes and removes the hidden mirror beside a store file. A mirror is accepted
 * only when all of these match what the caller sees now: its magic, kind, version, the five
 * identity fields, and a checksum of the file's first and last bytes. Any mismatch or read failure
 * gives nullopt rather than an error. write_mirror builds the same header from a fresh sample and
 * passes it and the body to an atomic file write, logging failures instead of throwing them.
 */
#include "common/mirror_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/binary_layout.hpp"
#include "common/crc32.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/store_folders.hpp"

namespace nurvex::common {

namespace {

const Logger logger("mirror");

constexpr char MAGIC[8] = {'N', 'V', 'X', 'M', 'I', 'R', 'R', '1'};
// The magic is 8 bytes, kind and version are u32, and the five identity fields, the sample
// checksum and the flags are u64 each: 72 bytes in all.
constexpr std::size_t HEADER_SIZE = 8 + 4 + 4 + 5 * 8 + 8 + 8;
// How much of each end of the file the sample covers.
constexpr std::size_t SAMPLE_BYTES = 4096;

using binary::get;
using binary::put;

// Loops because pread may return fewer bytes than asked or be interrupted. A zero return (end of
// file) counts as failure, so a file shorter than its recorded size fails the read.
bool read_at(int fd, char* into, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, into, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

}  // namespace

std::filesystem::path mirror_path(const std::filesystem::path& file) {
  return file.parent_path() / ("." + file.filename().string() + ".mirror");
}

std::optional<std::uint64_t> file_sample_checksum(const std::filesystem::path& file,
                                                  const FileIdentity& identity) {
  const int fd = PathAt(file).open(O_RDONLY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  const auto size = static_cast<std::size_t>(identity.size);
  const std::size_t head = std::min(size, SAMPLE_BYTES);
  // The tail starts after the head, so the two never overlap. For a 5000-byte file the head is
  // 4096 bytes and the tail 904 bytes, read from offset 4096. A file of at most 4096 bytes has no
  // tail.
  const std::size_t tail = std::min(size - head, SAMPLE_BYTES);
  std::string sample(head + tail, '\0');
  const bool read = read_at(fd, sample.data(), head, 0) &&
                    read_at(fd, sample.data() + head, tail, static_cast<off_t>(size - tail));
  ::close(fd);
  if (!read) return std::nullopt;
  return (static_cast<std::uint64_t>(size) << 32) ^ crc32_of(sample);
}

std::optional<Mirror> open_mirror(const std::filesystem::path& file, const FileIdentity& identity,
                                  MirrorKind kind, std::uint32_t version) {
  std::shared_ptr<const MappedFile> mapped;
  try {
    mapped = MappedFile::open(mirror_path(file));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!mapped) return std::nullopt;
  const std::string_view bytes = mapped->bytes();
  if (bytes.size() < HEADER_SIZE || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) {
    return std::nullopt;
  }
  const char* at = bytes.data() + sizeof MAGIC;
  // From here the offsets follow the header: kind at 0, version at 4, identity from 8 to 47,
  // sample at 48, flags at 56.
  if (get<std::uint32_t>(at) != static_cast<std::uint32_t>(kind) ||
      get<std::uint32_t>(at + 4) != version) {
    return std::nullopt;
  }
  const FileIdentity named{get<std::uint64_t>(at + 8), get<std::uint64_t>(at + 16),
                           get<std::int64_t>(at + 24), get<std::int64_t>(at + 32),
                           get<std::int64_t>(at + 40)};
  if (named != identity) return std::nullopt;
  const auto sample = get<std::uint64_t>(at + 48);
  const auto flags = get<std::uint64_t>(at + 56);
  // Checked last because it reopens and reads the file itself. A nullopt from a failed read never
  // equals the stored value.
  if (file_sample_checksum(file, identity) != sample) return std::nullopt;
  return Mirror{std::move(mapped), bytes.substr(HEADER_SIZE), flags};
}

void write_mirror(const std::filesystem::path& file, const FileIdentity& identity,
                  MirrorKind kind, std::uint32_t version, std::uint64_t flags,
                  const TextSource& body) {
  // A process that may not write beside the file (a store the user may only read) leaves the
  // mirror to one that may, without a warning at every read.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  if (::access(folder.c_str(), W_OK) != 0) return;
  try {
    const std::optional<std::uint64_t> sample = file_sample_checksum(file, identity);
    if (!sample) return;  // the file changed meanwhile: its next reader makes the mirror
    std::string header(MAGIC, sizeof MAGIC);
    put(header, static_cast<std::uint32_t>(kind));
    put(header, version);
    put(header, identity.device);
    put(header, identity.inode);
    put(header, identity.size);
    put(header, identity.modified_ns);
    put(header, identity.changed_ns);
    put(header, *sample);
    put(header, flags);
    write_file_atomic(mirror_path(file), [&](const TextSink& sink) {
      sink(header);
      body(sink);
    });
  } catch (const std::exception& error) {
    logger.warning("cannot write the mirror of " + file.string() + ": " + error.what());
  }
}

void remove_mirror(const std::filesystem::path& file) {
  const std::filesystem::path mirror = mirror_path(file);
  if (PathAt(mirror).unlink() != 0 && errno != ENOENT) {
    logger.warning("cannot remove " + mirror.string() + ": " + std::strerror(errno));
  }
}

}  // namespace nurvex::common
