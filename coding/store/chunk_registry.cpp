// The chunk registry shared by every agent of the root: hash_id -> first chunk cached with it.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "coding/models/chunk_key.hpp"
#include "coding/store/coding_context_store.hpp"
#include "coding/store/read_back_form.hpp"
#include "coding/store/store_files.hpp"
#include "common/files.hpp"
#include "common/python.hpp"
#include "common/text.hpp"

namespace nurvex::coding::store {

ChunkRegistry CodingContextStore::_load_chunks() { return *load_chunks_snapshot(); }

ChunkRegistrySnapshot CodingContextStore::load_chunks_snapshot() {
  std::lock_guard guard(lock_);
  using Parsed = detail::SnapshotCache<ChunkRegistry>::Parsed;
  return chunk_snapshots_.load(chunks_path_, [&](const common::ReadResult& bytes) {
    detail::StoreFileRead read = detail::interpret_store_file(chunks_path_, bytes);
    // Invalid JSON, or valid JSON that is not an object, reads as an empty registry rather
    // than stopping every later ingestion; the next addition replaces the file.
    if (read.kind != detail::StoreFileRead::Kind::Value || !read.value.is_object()) {
      return Parsed{std::make_shared<const ChunkRegistry>(), false};
    }
    auto registry = std::make_shared<ChunkRegistry>();
    auto& members = read.value.get_ref<Json::object_t&>();
    registry->reserve(members.size());
    for (auto& member : members) registry->insert_or_assign(member.first, std::move(member.second));
    return Parsed{std::move(registry), true};
  });
}

void CodingContextStore::_save_chunks(const ChunkRegistry& chunks) {
  std::lock_guard guard(lock_);
  ChunkRegistry registry = chunks;
  bool exact = true;
  for (auto it = registry.begin(); it != registry.end() && exact; ++it) {
    exact = common::is_valid_utf8(it->first) && detail::make_read_back_form(it.value());
  }
  save_chunk_registry(std::move(registry), exact);
}

void CodingContextStore::save_chunk_registry(ChunkRegistry registry, bool read_back_exact) {
  // The entries move into the written object and back: no copy of the registry.
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(registry.size());
  // Keys are unique already: append without the linear key search of operator[].
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    members.emplace_back(it->first, std::move(it.value()));
  }
  std::string text = detail::store_file_text(out);
  auto member = members.begin();
  for (auto it = registry.begin(); it != registry.end(); ++it, ++member) {
    it.value() = std::move(member->second);
  }
  common::write_file_atomic(chunks_path_, text);
  ChunkRegistrySnapshot snapshot;
  if (read_back_exact) snapshot = std::make_shared<const ChunkRegistry>(std::move(registry));
  chunk_snapshots_.saved(chunks_path_, std::move(text), std::move(snapshot));
}

std::optional<Json> CodingContextStore::get_cached_chunk(std::string_view hash_id) {
  const ChunkRegistrySnapshot registry = load_chunks_snapshot();
  auto found = registry->find(std::string(hash_id));
  if (found == registry->end()) return std::nullopt;
  return found->second;
}

void CodingContextStore::cache_chunk(const Json& chunk_data) {
  const std::string key = models::chunk_key(chunk_data);
  if (key.empty()) return;
  Json entry = models::without_vector(chunk_data);

  std::lock_guard guard(lock_);
  const ChunkRegistrySnapshot current = load_chunks_snapshot();
  if (current->find(key) != current->end()) return;
  ChunkRegistry registry = *current;
  const bool exact = common::is_valid_utf8(key) && detail::make_read_back_form(entry);
  registry.insert({key, std::move(entry)});
  save_chunk_registry(std::move(registry), exact);
}

void CodingContextStore::cache_chunks(const Json& chunks) {
  if (!chunks.is_array()) return;
  std::lock_guard guard(lock_);
  ChunkRegistrySnapshot current;
  std::optional<ChunkRegistry> registry;  // made when the first chunk is added
  bool exact = true;
  for (const Json& chunk_data : chunks) {
    const std::string key = models::chunk_key(chunk_data);
    if (key.empty()) continue;
    if (!current) current = load_chunks_snapshot();
    const ChunkRegistry& known = registry ? *registry : *current;
    if (known.find(key) != known.end()) continue;
    if (!registry) registry = *current;
    Json entry = models::without_vector(chunk_data);
    exact = exact && common::is_valid_utf8(key) && detail::make_read_back_form(entry);
    registry->insert({key, std::move(entry)});
  }
  if (registry) save_chunk_registry(std::move(*registry), exact);
}

}  // namespace nurvex::coding::store
