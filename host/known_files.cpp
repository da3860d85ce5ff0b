/*
 * Keeps, across runs, what was learned of each file read for a coding root: its identity (device,
 * inode, size, modification and change times), whether it was binary, and its content hash, keyed
 * by absolute normal path in the root's .known_files table. The constructor loads the earlier
 * table, and earlier returns an entry only while the file's identity is unchanged. before_reading
 * takes one file-system time per device. learn keeps a new identity only when it counts as settled
 * against that time, so for such files before_reading must have run on the device first. save
 * writes the learned entries with the earlier ones still held.
 */
#include "host/known_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "common/absolute_path.hpp"
#include "common/binary_layout.hpp"
#include "common/crc32.hpp"
#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/store_folders.hpp"

namespace nurvex::host {

namespace {

// Layout: magic, CRC-32 of the body, the body's size, then the body: one entry after another,
// each device, inode, size, modification and change times (8 bytes each), whether binary
// (1 byte), the path's and the hash's lengths (4 bytes each), the path, the hash.
constexpr char MAGIC[8] = {'N', 'V', 'X', 'K', 'N', 'O', 'W', '1'};
// 20 bytes: 8 of magic, 4 of CRC, 8 of body size. ENTRY_HEAD is 49: five 8-byte identity fields,
// the binary byte and two 4-byte lengths, read at offsets 0, 8, 16, 24, 32, 40, 41 and 45.
constexpr std::size_t HEADER_SIZE = sizeof MAGIC + 4 + 8;
constexpr std::size_t ENTRY_HEAD = 5 * 8 + 1 + 2 * 4;

using common::binary::get;
using common::binary::put;

// Any damage (wrong magic, a size or CRC that disagrees, an entry cut short) gives an empty table
// rather than part of one, so the run goes on as if no earlier table existed.
std::unordered_map<std::string, KnownFile> parse_table(std::string_view bytes) {
  std::unordered_map<std::string, KnownFile> known;
  if (bytes.size() < HEADER_SIZE || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) return {};
  const auto crc = get<std::uint32_t>(bytes.data() + sizeof MAGIC);
  const auto body_size = get<std::uint64_t>(bytes.data() + sizeof MAGIC + 4);
  std::string_view body = bytes.substr(HEADER_SIZE);
  if (body.size() != body_size || common::crc32_of(body) != crc) return {};
  while (!body.empty()) {
    if (body.size() < ENTRY_HEAD) return {};
    const char* at = body.data();
    KnownFile file;
    file.identity = {get<std::uint64_t>(at), get<std::uint64_t>(at + 8), get<std::int64_t>(at + 16),
                     get<std::int64_t>(at + 24), get<std::int64_t>(at + 32)};
    file.binary = at[40] != 0;
    const auto path_size = get<std::uint32_t>(at + 41);
    const auto hash_size = get<std::uint32_t>(at + 45);
    body.remove_prefix(ENTRY_HEAD);
    // Summed in 64 bits so that two lengths near the 32-bit limit cannot wrap and pass the check.
    if (body.size() < std::uint64_t{path_size} + hash_size) return {};
    std::string path(body.substr(0, path_size));
    file.content_hash = body.substr(path_size, hash_size);
    body.remove_prefix(path_size + hash_size);
    // A path listed twice keeps its last entry.
    known.insert_or_assign(std::move(path), std::move(file));
  }
  return known;
}

// Writes the fields in the order parse_table reads them; both lengths are narrowed to 32 bits.
void put_entry(std::string& body, const std::string& path, const KnownFile& file) {
  const common::FileIdentity& identity = file.identity;
  put(body, identity.device);
  put(body, identity.inode);
  put(body, identity.size);
  put(body, identity.modified_ns);
  put(body, identity.changed_ns);
  body += file.binary ? '\1' : '\0';
  put(body, static_cast<std::uint32_t>(path.size()));
  put(body, static_cast<std::uint32_t>(file.content_hash.size()));
  body += path;
  body += file.content_hash;
}

}  // namespace

KnownFiles::KnownFiles(const std::filesystem::path& coding_root, FileSystemClock clock)
    : coding_root_(coding_root),
      table_path_(coding_root / ".known_files"),
      working_folder_(common::absolute_path(".")),
      clock_(std::move(clock)) {
  // Nothing inside the root is followed through a link: it may come from elsewhere.
  common::add_store_folder(coding_root);
  // A missing or unreadable table leaves earlier_ empty.
  const common::ReadResult read = common::read_regular_file(table_path_);
  if (read.bytes) earlier_ = parse_table(*read.bytes);
}

std::string KnownFiles::key(const std::string& path) const {
  // Relative paths are resolved against the working folder taken at construction, so keys stay
  // absolute whichever way a caller names the file.
  return path.starts_with('/') ? common::absolute_normal_path(path)
                               : common::normalize_path(working_folder_ + "/" + path);
}

std::optional<KnownFile> KnownFiles::earlier(const std::string& path,
                                             const common::FileIdentity& identity) const {
  const auto found = earlier_.find(key(path));
  // Any difference in identity means the file may have changed, and the caller gets nothing.
  if (found == earlier_.end() || found->second.identity != identity) return std::nullopt;
  return found->second;
}

bool KnownFiles::before_reading(const std::string& path, const common::FileIdentity& identity) {
  // The per-device times are shared by the threads that tell changed files, hence the lock; the
  // first file seen on a device fixes that device's time for the rest of the run.
  common::MutexLock lock(mutex_);
  auto taken = file_system_times_.find(identity.device);
  if (taken == file_system_times_.end()) {
    taken = file_system_times_.emplace(identity.device, file_system_now(path, identity)).first;
  }
  return common::identity_settled(identity, taken->second);
}

std::chrono::system_clock::time_point KnownFiles::file_system_now(
    const std::string& path, const common::FileIdentity& identity) const {
  // Taken in the store when the file lies on its file system, so that a run writes nothing
  // into the project then.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // The coding root is tried first, then the file's folder ("." for a bare name); a place is used
  // only on the file's device and only when the clock gives a time there.
  for (const std::filesystem::path& place : {coding_root_, folder.empty() ? "." : folder}) {
    struct stat info {};
    if (common::PathAt(place).stat(info) != 0 || info.st_dev != identity.device) continue;
    if (const auto now = clock_(place)) return *now;
  }
  return std::chrono::system_clock::now();
}

void KnownFiles::learn(const std::string& path, const KnownFile& known) {
  std::string known_key = key(path);
  const auto before = earlier_.find(known_key);
  // news marks an entry that differs from the table's, one of the two reasons save rewrites the
  // table.
  const bool news = before == earlier_.end() || before->second != known;
  // An identity an earlier run learned settled then; any change since would have moved it.
  const bool learned_earlier =
      before != earlier_.end() && before->second.identity == known.identity;
  common::MutexLock lock(mutex_);
  // A new or changed identity is kept only when its device has a time from before_reading and the
  // identity counts as settled against it; otherwise nothing is recorded for the file.
  if (!learned_earlier) {
    const auto taken = file_system_times_.find(known.identity.device);
    if (taken == file_system_times_.end() ||
        !common::identity_settled(known.identity, taken->second)) {
      return;
    }
  }
  learned_.insert_or_assign(std::move(known_key), known);
  news_ = news_ || news;
}

std::optional<KnownFile> KnownFiles::learned(const std::string& path) const {
  const std::string known_key = key(path);
  common::MutexLock lock(mutex_);
  const auto found = learned_.find(known_key);
  if (found == learned_.end()) return std::nullopt;
  return found->second;
}

void KnownFiles::save(const std::vector<std::string>& walked_folders) const {
  std::vector<std::string> folders;
  for (const std::string& folder : walked_folders) folders.push_back(common::absolute_normal_path(folder));
  common::MutexLock lock(mutex_);
  // A file under a walked folder that this run did not learn is gone, changed too lately, or no
  // longer read: it is dropped.
  const auto dropped = [&](const std::string& path) {
    return learned_.count(path) == 0 && common::lies_under(path, folders);
  };
  // Nothing is written when no entry is new and none would be dropped, so a run over an unchanged
  // tree leaves the table as it was.
  if (!news_ && std::none_of(earlier_.begin(), earlier_.end(),
                             [&](const auto& item) { return dropped(item.first); })) {
    return;
  }
  std::string body;
  // Entries learned this run come first. Earlier entries outside the walked folders are carried
  // over unchanged, so indexing one folder keeps what is known of others.
  for (const auto& [path, file] : learned_) put_entry(body, path, file);
  for (const auto& [path, file] : earlier_) {
    if (learned_.count(path) == 0 && !dropped(path)) put_entry(body, path, file);
  }
  std::string table(MAGIC, sizeof MAGIC);
  put(table, common::crc32_of(body));
  put(table, static_cast<std::uint64_t>(body.size()));
  table += body;
  try {
    common::write_file_atomic(table_path_, table);
  } catch (const std::exception&) {
    // Learned again by the next run.
  }
}

}  // namespace nurvex::host
