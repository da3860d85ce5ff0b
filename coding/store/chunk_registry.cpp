// The chunk registry shared by every agent of the root: hash_id -> first chunk cached with it.
#include <memory>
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

using RegistryChange = common::HeldFiles<ChunkRegistry>::Change;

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
  common::HeldFiles<ChunkRegistry>::Changer change;
  common::HeldFiles<ChunkRegistry>::Replay replay;
};

AddEntries add_entries(std::vector<std::pair<std::string, Json>> entries) {
  bool exact = true;
  auto keys = std::make_shared<std::vector<std::string>>();
  keys->reserve(entries.size());
  for (auto& [key, entry] : entries) {
    exact = exact && common::is_valid_utf8(key) && detail::make_read_back_form(entry);
    keys->push_back(key);
  }
  const auto result = [exact](bool added) {
    if (!added) return RegistryChange::None;
    return exact ? RegistryChange::Exact : RegistryChange::Inexact;
  };
  auto moved = std::make_shared<std::vector<std::pair<std::string, Json>>>(std::move(entries));
  return {[moved, result](ChunkRegistry& registry) {
            bool added = false;
            for (auto& [key, entry] : *moved) {
              if (registry.find(key) != registry.end()) continue;
              registry.insert({key, std::move(entry)});
              added = true;
            }
            moved->clear();  // runs once
            return result(added);
          },
          [keys = std::shared_ptr<const std::vector<std::string>>(std::move(keys)), result](
              ChunkRegistry& registry, const ChunkRegistry& batch) {
            bool added = false;
            for (const std::string& key : *keys) {
              if (registry.find(key) != registry.end()) continue;
              const auto held = batch.find(key);
              if (held == batch.end()) continue;
              registry.insert({key, held->second});
              added = true;
            }
            return result(added);
          }};
}

}  // namespace

namespace detail {

common::HeldFiles<ChunkRegistry>::Parsed parse_chunks_file(const std::filesystem::path& path,
                                                           const common::ReadResult& read) {
  StoreFileRead file = interpret_store_file(path, read);
  // Text that is not UTF-8 or not JSON, or JSON that is not an object, reads as an empty registry
  // rather than stopping every later ingestion; the next addition replaces the file, after keeping
  // it aside.
  if (file.kind != StoreFileRead::Kind::Value || !file.value.is_object()) {
    return {std::make_shared<ChunkRegistry>(), false, read.bytes && common::json_text_holds_data(*read.bytes)};
  }
  auto registry = std::make_shared<ChunkRegistry>();
  auto& members = file.value.get_ref<Json::object_t&>();
  registry->reserve(members.size());
  for (auto& member : members) registry->insert_or_assign(member.first, std::move(member.second));
  return {std::move(registry), true, false};
}

void write_chunks_file(const ChunkRegistry& registry, const common::TextSink& sink) {
  // The indented layout of one object, written member by member without building (copying)
  // the whole registry as one JSON value.
  if (registry.empty()) {
    sink("{}");
    return;
  }
  const auto entry_text = [&registry](std::string& out, std::size_t index) {
    const auto& [key, entry] = *registry.nth(index);
    common::append_json_member(out, key, entry, index == 0);
  };
  common::stream_pieces(registry.size(), entry_text, sink, "{", "\n}");
}

}  // namespace detail

ChunkRegistry CodingContextStore::_load_chunks() { return *load_chunks_snapshot(); }

ChunkRegistrySnapshot CodingContextStore::load_chunks_snapshot() {
  common::MutexLock guard(lock_);
  return load_chunks_locked();
}

ChunkRegistrySnapshot CodingContextStore::load_chunks_locked() {
  return chunk_files_.load(chunks_path_);
}

bool CodingContextStore::modify_chunks_locked(Changer<ChunkRegistry> change,
                                              Replay<ChunkRegistry> replay) {
  return chunk_files_.modify(chunks_path_, std::move(change), std::move(replay));
}

void CodingContextStore::_save_chunks(const ChunkRegistry& chunks) {
  bool exact = true;
  for (const auto& [key, entry] : chunks) {
    if (common::json_deeper_than(entry, MAX_ENTRY_DEPTH)) {
      throw InvalidInputError("a registry entry is nested deeper than the file can hold");
    }
    exact = exact && common::is_valid_utf8(key);
  }
  ChunkRegistry registry = chunks;
  for (auto it = registry.begin(); it != registry.end() && exact; ++it) {
    exact = detail::make_read_back_form(it.value());
  }
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  chunk_files_.replace(chunks_path_, registry, exact);
  flush_if_due_locked();
}

std::optional<Json> CodingContextStore::get_cached_chunk(std::string_view hash_id) {
  const ChunkRegistrySnapshot registry = load_chunks_snapshot();
  auto found = registry->find(std::string(hash_id));
  if (found == registry->end()) return std::nullopt;
  return found->second;
}

void CodingContextStore::cache_chunk(const Json& chunk_data) {
  std::string key = models::chunk_key(chunk_data);
  if (key.empty()) return;
  std::vector<std::pair<std::string, Json>> entry;
  entry.emplace_back(std::move(key), registry_entry(chunk_data, "chunk"));
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  AddEntries add = add_entries(std::move(entry));
  modify_chunks_locked(std::move(add.change), std::move(add.replay));
  flush_if_due_locked();
}

void CodingContextStore::cache_chunks(const Json& chunks) {
  if (!chunks.is_array()) return;
  std::vector<std::pair<std::string, Json>> entries;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    std::string key = models::chunk_key(chunks[i]);
    if (!key.empty()) {
      entries.emplace_back(std::move(key), registry_entry(chunks[i], "chunk " + std::to_string(i)));
    }
  }
  if (entries.empty()) return;
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  AddEntries add = add_entries(std::move(entries));
  modify_chunks_locked(std::move(add.change), std::move(add.replay));
  flush_if_due_locked();
}

}  // namespace nurvex::coding::store
