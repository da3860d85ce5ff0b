// The symbol index shared by every agent of the root: symbol -> normalised paths.
#include <memory>
#include <string>
#include <utility>

#include "coding/store/coding_context_store.hpp"
#include "coding/store/held_formats.hpp"
#include "coding/store/store_files.hpp"
#include "common/errors.hpp"
#include "common/mapped_file.hpp"
#include "common/mirror_file.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

namespace nurvex::coding::store {

namespace {

// {symbol: [path, ...]} or nothing when the value has any other shape.
std::optional<GlobalIndex> index_from_json(const Json& value) {
  // The whole value is rejected as soon as the top level, any path list or any path has the wrong
  // shape; no partial index is returned.
  if (!value.is_object()) return std::nullopt;
  GlobalIndex index;
  index.reserve(value.size());
  for (const auto& [symbol, paths] : value.items()) {
    if (!paths.is_array()) return std::nullopt;
    std::vector<std::string> list;
    list.reserve(paths.size());
    for (const Json& path : paths) {
      if (!path.is_string()) return std::nullopt;
      list.push_back(path.get<std::string>());
    }
    // insert_or_assign lets a later entry for the same symbol replace an earlier one.
    index.insert_or_assign(symbol, std::move(list));
  }
  return index;
}

Json index_to_json(const SymbolIndex& index) {
  Json out = Json::object();
  // Writing straight into the object's member list lets the reserve size it once for every symbol.
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(index.size());
  // Keys are unique already: append without the linear key search of operator[].
  index.for_each([&members](const std::string& symbol, const std::vector<std::string>& paths) {
    members.emplace_back(symbol, Json(paths));
  });
  return out;
}

}  // namespace

namespace detail {

// The same version goes to open_mirror and write_mirror, so a reader checks against the version
// the writer recorded.
constexpr std::uint32_t INDEX_MIRROR_VERSION = 1;

common::JournaledFiles<SymbolIndexTable>::Opened read_index_file(
    const std::filesystem::path& path, const std::optional<common::FileIdentity>& identity) {
  // A known-absent file gives an empty table without touching the disk. With no identity the read
  // is not attempted and counts as Unreadable.
  if (identity && *identity == common::ABSENT_FILE) return {std::make_shared<SymbolIndexTable>()};
  const common::ReadResult read =
      identity ? common::read_regular_file(path)
               : common::ReadResult{std::nullopt, common::ReadFailure::Unreadable};
  common::JournaledFiles<SymbolIndexTable>::Opened opened = parse_index_file(path, read);
  // A mirror is written only when the version is known, bytes were actually read, and they parsed
  // as a valid index.
  if (identity && !opened.damaged && read.bytes) write_index_mirror(path, *identity);
  return opened;
}

std::shared_ptr<SymbolIndexTable> index_from_mirror(const std::filesystem::path& path,
                                                    const common::FileIdentity& identity) {
  // Without a mirror vouching for this version, returning nullptr sends the caller back to a full
  // read.
  if (!common::open_mirror(path, identity, common::MirrorKind::SymbolIndex, INDEX_MIRROR_VERSION)) {
    return nullptr;
  }
  std::shared_ptr<const common::MappedFile> text;
  try {
    text = common::MappedFile::open(path);
  } catch (const IoError&) {
    return nullptr;  // the reader that reads the file says why
  }
  // If the mapped file is no longer the version the mirror vouched for, it changed in between, so
  // it is not trusted here.
  if (!text || text->identity() != identity) return nullptr;
  // The lambda keeps the mapping alive and parses the bytes only when the index is first asked
  // for.
  return std::make_shared<SymbolIndexTable>([path, text] {
    return parse_index_file(path, common::ReadResult{std::string(text->bytes()), {}})
        .table->index();
  });
}

void write_index_mirror(const std::filesystem::path& path, const common::FileIdentity& identity) {
  // The mirror carries no payload, only path, identity, kind and version, so the writer callback
  // writes nothing.
  common::write_mirror(path, identity, common::MirrorKind::SymbolIndex, INDEX_MIRROR_VERSION, 0,
                       [](const common::TextSink&) {});
}

common::JournaledFiles<SymbolIndexTable>::Opened parse_index_file(const std::filesystem::path& path,
                                                                  const common::ReadResult& read) {
  const StoreFileRead file = interpret_store_file(path, read);
  std::optional<GlobalIndex> index;
  if (file.kind == StoreFileRead::Kind::Value) index = index_from_json(file.value);
  // Not UTF-8, not JSON, or JSON of the wrong shape reads as empty rather than disabling every
  // later update; the first save replaces it, after keeping it aside.
  if (!index) {
    // damaged is set only when bytes were read and json_text_holds_data reports data in them.
    return {std::make_shared<SymbolIndexTable>(),
            read.bytes && common::json_text_holds_data(*read.bytes), false};
  }
  return {std::make_shared<SymbolIndexTable>(SymbolIndex(std::move(*index)))};
}

void write_index_file(const SymbolIndex& index, const common::TextSink& sink) {
  write_store_file_text(index_to_json(index), sink);
}

}  // namespace detail

GlobalIndex CodingContextStore::_load_global_index() {
  common::MutexLock guard(lock_);
  return load_index_locked()->to_global_index();
}

// Callers must already hold lock_; this returns the table's current snapshot.
CodingContextStore::IndexSnapshot CodingContextStore::load_index_locked() const {
  return index_files_.load(global_index_path_)->index();
}

bool CodingContextStore::modify_index_locked(IndexFiles::Changer change, bool write) {
  // With write false the change goes through modify_unwritten instead of modify, so it is not
  // written to the file by this call.
  if (!write) return index_files_.modify_unwritten(global_index_path_, std::move(change));
  return index_files_.modify(global_index_path_, std::move(change));
}

void CodingContextStore::_save_global_index() {
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  // "Always, also when nothing changed": the index is written whole as it is.
  index_files_.write_whole(global_index_path_, nullptr);
  flush_if_due_locked();
}

void CodingContextStore::_update_global_index(std::string_view file_path,
                                              const std::vector<std::string>& symbols) {
  // The path is normalised before the lock is taken, so the index key matches the one other
  // callers use for the same file.
  const std::string key = common::normalize_path(file_path);
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  update_global_index_locked(key, symbols);
  flush_if_due_locked();
}

void CodingContextStore::update_global_index_locked(const std::string& key,
                                                    std::vector<std::string> symbols) {
  modify_index_locked([key, symbols = std::move(symbols)](SymbolIndexTable& index) {
    // Returning true marks the table changed even when the update left it as it was.
    index.update(key, symbols);
    return true;
  });
}

void CodingContextStore::_remove_from_global_index(std::string_view file_path, bool save) {
  const std::string key = common::normalize_path(file_path);
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  // With save false the removal goes through modify_unwritten.
  remove_from_global_index_locked({key}, save);
  flush_if_due_locked();
}

void CodingContextStore::remove_from_global_index_locked(std::vector<std::string> keys,
                                                         bool save) {
  // Saved "always, also when nothing was removed".
  modify_index_locked(
      [keys = std::move(keys)](SymbolIndexTable& index) {
        index.remove(keys);
        return true;
      },
      save);
}

GlobalIndex CodingContextStore::global_index() const {
  common::MutexLock guard(lock_);
  return load_index_locked()->to_global_index();
}

void CodingContextStore::clear_global_index() {
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  modify_index_locked([](SymbolIndexTable& index) {
    index.clear();
    return true;
  });
  flush_if_due_locked();
}

}  // namespace nurvex::coding::store
