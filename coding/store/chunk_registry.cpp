// The chunk registry shared by every agent of the root: hash_id -> first chunk cached with it.
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coding/models/chunk_form.hpp"
#include "coding/models/chunk_key.hpp"
#include "coding/store/coding_context_store.hpp"
#include "coding/store/held_formats.hpp"
#include "coding/store/read_back_form.hpp"
#include "coding/store/store_files.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/parallel_text.hpp"
#include "common/python.hpp"
#include "common/text.hpp"

namespace nurvex::coding::store {

namespace {

// Entries nest inside the file's one object.
constexpr std::size_t MAX_ENTRY_DEPTH = common::MAX_JSON_DEPTH - 1;

// The registry entry of a chunk that is to be cached: every member but "vector", once the chunk
// passed the checks every stored chunk passes (before the copy, which walks it recursively).
Json registry_entry(const Json& chunk_data, const std::string& which) {
  models::check_chunk(chunk_data, which, models::KeywordsForm::Stored);
  return models::without_vector(chunk_data);
}

// Adds the entries whose keys are new, in order; the first entry of a key wins. The entries
// move into the registry (they are a whole file's chunks): made again on another writer's
// registry, each key it lacks takes the entry the batch holds for it. That is the entry added
// here, as entries never change once added; for a key that was there already, the one that was
// there, which describes the same chunk content (a key is its hash).
struct AddEntries {
  common::JournaledFiles<RegistryTable>::Changer change;
  common::JournaledFiles<RegistryTable>::Replay replay;
};

AddEntries add_entries(std::vector<std::pair<std::string, Json>> entries) {
  auto keys = std::make_shared<std::vector<std::string>>();
  keys->reserve(entries.size());
  for (const auto& entry : entries) keys->push_back(entry.first);
  auto moved = std::make_shared<std::vector<std::pair<std::string, Json>>>(std::move(entries));
  return {[moved](RegistryTable& registry) {
            bool added = false;
            for (auto& [key, entry] : *moved) added = registry.add(key, std::move(entry)) || added;
            moved->clear();  // runs once
            return added;
          },
          [keys = std::shared_ptr<const std::vector<std::string>>(std::move(keys))](
              RegistryTable& registry, const RegistryTable& batch) {
            bool added = false;
            for (const std::string& key : *keys) {
              if (registry.contains(key)) continue;
              const std::shared_ptr<const Json> held = batch.entry(key);
              if (held) added = registry.add(key, *held) || added;
            }
            return added;
          }};
}

}  // namespace

namespace detail {

common::JournaledFiles<RegistryTable>::Opened read_chunks_file(
    const std::filesystem::path& path, const std::optional<common::FileIdentity>& identity) {
  if (identity && *identity == common::ABSENT_FILE) return {std::make_shared<RegistryTable>()};
  if (!identity) throw IoError("cannot read " + path.string());
  try {
    return {RegistryTable::from_file(path, *identity)};
  } catch (const IoError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;  // memory ran out: the file may be sound, and setting it aside would lose it
  } catch (const std::exception&) {
    // Text that is not UTF-8, not JSON, or JSON that is not an object reads as an empty registry
    // rather than stopping every later ingestion; the next addition replaces the file, after
    // keeping it aside.
    const common::ReadResult read = common::read_regular_file(path);
    return {std::make_shared<RegistryTable>(),
            read.bytes && common::json_text_holds_data(*read.bytes), false};
  }
}

}  // namespace detail

ChunkRegistry CodingContextStore::_load_chunks() { return *load_chunks_snapshot(); }

ChunkRegistrySnapshot CodingContextStore::load_chunks_snapshot() {
  common::MutexLock guard(lock_);
  return load_registry_locked()->entries();
}

RegistrySnapshot CodingContextStore::load_registry() {
  common::MutexLock guard(lock_);
  return load_registry_locked();
}

RegistrySnapshot CodingContextStore::load_registry_locked() {
  return registry_files_.load(chunks_path_);
}

bool CodingContextStore::modify_registry_locked(RegistryFiles::Changer change,
                                                RegistryFiles::Replay replay) {
  return registry_files_.modify(chunks_path_, std::move(change), std::move(replay));
}

void CodingContextStore::_save_chunks(const ChunkRegistry& chunks) {
  for (const auto& [key, entry] : chunks) {
    if (common::json_deeper_than(entry, MAX_ENTRY_DEPTH)) {
      throw InvalidInputError("a registry entry is nested deeper than the file can hold");
    }
  }
  std::shared_ptr<RegistryTable> registry = RegistryTable::of(chunks);
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  registry_files_.replace(chunks_path_, std::move(registry));
  flush_if_due_locked();
}

std::optional<Json> CodingContextStore::get_cached_chunk(std::string_view hash_id) {
  const std::shared_ptr<const Json> found = load_registry()->entry(hash_id);
  if (!found) return std::nullopt;
  return *found;
}

void CodingContextStore::cache_chunk(const Json& chunk_data) {
  std::string key = models::chunk_key(chunk_data);
  if (key.empty()) return;
  std::vector<std::pair<std::string, Json>> entry;
  entry.emplace_back(std::move(key), registry_entry(chunk_data, "chunk"));
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  AddEntries add = add_entries(std::move(entry));
  modify_registry_locked(std::move(add.change), std::move(add.replay));
  flush_if_due_locked();
}

void CodingContextStore::cache_chunks(const Json& chunks) {
  if (!chunks.is_array()) return;
  std::vector<std::pair<std::string, const Json*>> keyed;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    std::string key = models::chunk_key(chunks[i]);
    if (!key.empty()) {
      models::check_chunk(chunks[i], "chunk " + std::to_string(i), models::KeywordsForm::Stored);
      keyed.emplace_back(std::move(key), &chunks[i]);
    }
  }
  if (keyed.empty()) return;
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  // The first entry of a key wins: only the chunks of keys the registry lacks are copied, and
  // a file stored again with chunks it knows all changes nothing (but joins a batch as before).
  std::vector<std::pair<std::string, Json>> entries;
  {
    const RegistrySnapshot registry = load_registry_locked();
    for (auto& [key, chunk] : keyed) {
      if (!registry->contains(key))
        entries.emplace_back(std::move(key), models::without_vector(*chunk));
    }
  }
  if (entries.empty() && !batch_.active()) return;
  AddEntries add = add_entries(std::move(entries));
  modify_registry_locked(std::move(add.change), std::move(add.replay));
  flush_if_due_locked();
}

}  // namespace nurvex::coding::store
