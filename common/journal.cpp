#include "common/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/binary_layout.hpp"
#include "common/crc32.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/parallel_for.hpp"
#include "common/store_folders.hpp"

namespace nurvex::common {

namespace {

constexpr char MAGIC[8] = {'N', 'V', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t HEADER_SIZE = 8 + 5 * 8 + 8;
constexpr std::size_t ENTRY_HEAD = 8;

using binary::get;
using binary::put;

using binary::padded;

std::string header_for(const FileIdentity& base, std::uint64_t nonce) {
  std::string header(MAGIC, sizeof MAGIC);
  put(header, base.device);
  put(header, base.inode);
  put(header, base.size);
  put(header, base.modified_ns);
  put(header, base.changed_ns);
  put(header, nonce);
  return header;
}

void append_entry(std::string& out, std::string_view payload) {
  put(out, static_cast<std::uint32_t>(payload.size()));
  put(out, crc32_of(payload));
  out.append(payload);
  out.append(padded(payload.size()) - payload.size(), '\0');
}

struct Parsed {
  std::uint64_t nonce = 0;
  FileIdentity base;
};

std::optional<Parsed> parse_header(std::string_view bytes) {
  if (bytes.size() < HEADER_SIZE || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) {
    return std::nullopt;
  }
  const char* at = bytes.data() + sizeof MAGIC;
  Parsed parsed;
  parsed.base.device = get<std::uint64_t>(at);
  parsed.base.inode = get<std::uint64_t>(at + 8);
  parsed.base.size = get<std::int64_t>(at + 16);
  parsed.base.modified_ns = get<std::int64_t>(at + 24);
  parsed.base.changed_ns = get<std::int64_t>(at + 32);
  parsed.nonce = get<std::uint64_t>(at + 40);
  return parsed;
}

// Whether a journal whose header names `named` extends the file `file` is now. A copy of the
// store (cp -a, tar --format=posix) gives each file a new device, inode and change time but
// keeps its size and modification time, so its journals still extend its files. A file written
// whole again takes a later modification time (the same one only within one tick of the file
// system's clock, and then it must also have kept its size to the byte), so the journal of its
// earlier version stays ignored.
bool extends(const FileIdentity& named, const FileIdentity& file) {
  return named.size == file.size && named.modified_ns == file.modified_ns;
}

// The whole entries from `from` on, and where they end. The entries are found by their lengths
// first, then their checksums are computed on several threads (a long journal of a large store
// holds tens of megabytes): the first entry that fails ends the journal.
std::size_t scan_entries(std::string_view bytes, std::size_t from,
                         std::vector<std::string_view>* payloads) {
  struct Entry {
    std::size_t at;
    std::string_view payload;
    std::uint32_t crc;
  };
  std::vector<Entry> entries;
  std::size_t at = std::max(from, HEADER_SIZE);
  while (bytes.size() - at >= ENTRY_HEAD) {
    const auto length = get<std::uint32_t>(bytes.data() + at);
    // No writer appends an empty entry, and zeros would pass the checksum of nothing: a journal
    // padded with zeros (a disk fault) ends where they begin, not after reading every eight.
    if (length == 0) break;
    if (bytes.size() - at - ENTRY_HEAD < padded(length)) break;
    entries.push_back({at, bytes.substr(at + ENTRY_HEAD, length),
                       get<std::uint32_t>(bytes.data() + at + 4)});
    at += ENTRY_HEAD + padded(length);
  }
  std::vector<std::string_view> payloads_read(entries.size());
  for (std::size_t n = 0; n < entries.size(); ++n) payloads_read[n] = entries[n].payload;
  const std::vector<std::uint32_t> crcs = crc32_of_each(payloads_read);
  for (std::size_t n = 0; n < entries.size(); ++n) {
    if (crcs[n] != entries[n].crc) return entries[n].at;
    if (payloads) payloads->push_back(entries[n].payload);
  }
  return at;
}

std::uint64_t new_nonce() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return random();
}

[[noreturn]] void fail(const std::filesystem::path& journal, const char* what, int error) {
  throw IoError("cannot append to " + journal.string() + ": " + what + ": " +
                std::strerror(error));
}

}  // namespace

std::filesystem::path journal_path(const std::filesystem::path& file) {
  return file.parent_path() / ("." + file.filename().string() + ".journal");
}

std::filesystem::path journal_image_path(const std::filesystem::path& file) {
  return journal_path(file).string() + "-image";
}

std::size_t journal_entry_size(std::size_t payload_size) {
  return ENTRY_HEAD + padded(payload_size);
}

std::optional<JournalRead> read_journal(const std::filesystem::path& journal,
                                        const FileIdentity& base, std::size_t from,
                                        std::optional<std::uint64_t> nonce) {
  std::shared_ptr<const MappedFile> file = MappedFile::open(journal);
  if (!file) return std::nullopt;
  const std::optional<Parsed> header = parse_header(file->bytes());
  if (!header || !extends(header->base, base) || (nonce && header->nonce != *nonce)) {
    return std::nullopt;
  }
  if (from > file->bytes().size()) return std::nullopt;  // not the journal read before
  JournalRead read;
  read.nonce = header->nonce;
  read.end = scan_entries(file->bytes(), from, &read.payloads);
  read.file = std::move(file);
  return read;
}

JournalPosition append_journal(const std::filesystem::path& journal, const FileIdentity& base,
                               std::string_view payload, std::optional<JournalPosition> known,
                               bool durable) {
  if (payload.empty()) throw InvalidInputError("an empty journal entry would end the journal");
  std::string entry;
  append_entry(entry, payload);

  // The journal as it stands, when it is one for this version of the file.
  std::shared_ptr<const MappedFile> current = MappedFile::open(journal);
  std::optional<Parsed> header = current ? parse_header(current->bytes()) : std::nullopt;
  if (header && !extends(header->base, base)) header.reset();
  // Entries the caller read whole need no second check: a journal is only appended to.
  const bool known_here = header && known && known->nonce == header->nonce &&
                          known->end >= HEADER_SIZE && known->end <= current->bytes().size();
  const std::size_t whole =
      header ? scan_entries(current->bytes(), known_here ? known->end : HEADER_SIZE, nullptr) : 0;

  if (header && whole == current->bytes().size()) {
    // Never through a symbolic link: a store can come from elsewhere (a cloned repository).
    const int fd = PathAt(journal).open(O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (fd < 0) fail(journal, "open", errno);
    std::string_view rest = entry;
    while (!rest.empty()) {
      const ssize_t written = ::write(fd, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        const int error = errno;
        // What was written of the entry reads as a cut entry, which the next append leaves out.
        ::close(fd);
        fail(journal, "write", error);
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (durable && ::fdatasync(fd) != 0) {
      const int error = errno;
      ::close(fd);
      fail(journal, "fdatasync", error);
    }
    if (::close(fd) != 0) fail(journal, "close", errno);
    return {header->nonce, whole + entry.size()};
  }

  // A new journal: the whole entries of the current one for this version, then this entry.
  const std::uint64_t nonce = new_nonce();
  std::string text = header_for(base, nonce);
  if (header) text.append(current->bytes().substr(HEADER_SIZE, whole - HEADER_SIZE));
  text += entry;
  write_file_atomic(journal, text);
  return {nonce, text.size()};
}

CorruptFileError damaged_journal_entry(std::string_view what) {
  return CorruptFileError("a journal entry of " + std::string(what) + " is damaged");
}

Json parse_journal_list(std::string_view payload, std::string_view what) {
  Json list;
  try {
    list = parse_json(payload);
  } catch (const Error&) {
    throw damaged_journal_entry(what);
  }
  if (!list.is_array()) throw damaged_journal_entry(what);
  return list;
}

void mark_journal_folded(const std::filesystem::path& journal, const FileIdentity& base) {
  const std::int64_t before = base.modified_ns - 1;
  const timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(before / 1'000'000'000), static_cast<long>(before % 1'000'000'000)}};
  ::utimensat(AT_FDCWD, journal.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool journal_changes_lost(const std::filesystem::path& journal, const FileIdentity& base) {
  const std::shared_ptr<const MappedFile> file = MappedFile::open(journal);
  if (!file) return false;
  const std::optional<Parsed> header = parse_header(file->bytes());
  if (!header || extends(header->base, base)) return false;
  if (file->identity().modified_ns < header->base.modified_ns) return false;  // folded
  return scan_entries(file->bytes(), HEADER_SIZE, nullptr) > HEADER_SIZE;
}

void remove_journal(const std::filesystem::path& journal) {
  if (PathAt(journal).unlink() != 0 && errno != ENOENT) {
    throw IoError("cannot remove " + journal.string() + ": " + std::strerror(errno));
  }
}

}  // namespace nurvex::common
