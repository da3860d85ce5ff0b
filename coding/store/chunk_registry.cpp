// The chunk registry shared by every agent of the root: hash_id -> first chunk cached with it.
#include <string>

#include "coding/store/coding_context_store.hpp"
#include "coding/store/store_files.hpp"
#include "common/python.hpp"

namespace nurvex::coding::store {

ChunkRegistry CodingContextStore::_load_chunks() {
  std::lock_guard guard(lock_);
  detail::StoreFileRead read = detail::read_store_file(chunks_path_);
  // Invalid JSON, or valid JSON that is not an object, reads as an empty registry rather than
  // stopping every later ingestion; the next addition replaces the file.
  if (read.kind != detail::StoreFileRead::Kind::Value || !read.value.is_object()) return {};
  ChunkRegistry registry;
  auto& members = read.value.get_ref<Json::object_t&>();
  registry.reserve(members.size());
  for (auto& member : members) registry.insert_or_assign(member.first, std::move(member.second));
  return registry;
}

void CodingContextStore::_save_chunks(const ChunkRegistry& chunks) {
  std::lock_guard guard(lock_);
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(chunks.size());
  // Keys are unique already: append without the linear key search of operator[].
  for (const auto& [hash_id, chunk] : chunks) members.emplace_back(hash_id, chunk);
  detail::write_store_file(chunks_path_, out);
}

std::optional<Json> CodingContextStore::get_cached_chunk(std::string_view hash_id) {
  ChunkRegistry registry = _load_chunks();
  auto found = registry.find(std::string(hash_id));
  if (found == registry.end()) return std::nullopt;
  return std::move(found.value());
}

namespace {

// The registry key of a chunk ("" when its "hash_id" is falsy) and the entry kept under it:
// the chunk without "vector". A usable non-text id is keyed by its text form.
std::string registry_key(const Json& chunk_data) {
  const Json* hash_id = common::find_key(chunk_data, "hash_id");
  if (hash_id == nullptr || !common::truthy(*hash_id)) return "";
  return hash_id->is_string() ? hash_id->get<std::string>() : common::text_form(*hash_id);
}

Json registry_entry(const Json& chunk_data) {
  Json entry = Json::object();
  auto& members = entry.get_ref<Json::object_t&>();
  for (const auto& [name, value] : chunk_data.items()) {
    if (name != "vector") members.emplace_back(name, value);
  }
  return entry;
}

}  // namespace

void CodingContextStore::cache_chunk(const Json& chunk_data) {
  const std::string key = registry_key(chunk_data);
  if (key.empty()) return;
  Json entry = registry_entry(chunk_data);

  std::lock_guard guard(lock_);
  ChunkRegistry registry = _load_chunks();
  if (registry.find(key) != registry.end()) return;
  registry.insert({key, std::move(entry)});
  _save_chunks(registry);
}

void CodingContextStore::cache_chunks(const Json& chunks) {
  if (!chunks.is_array()) return;
  std::lock_guard guard(lock_);
  std::optional<ChunkRegistry> registry;
  bool added = false;
  for (const Json& chunk_data : chunks) {
    const std::string key = registry_key(chunk_data);
    if (key.empty()) continue;
    if (!registry) registry = _load_chunks();
    if (registry->find(key) != registry->end()) continue;
    registry->insert({key, registry_entry(chunk_data)});
    added = true;
  }
  if (added) _save_chunks(*registry);
}

}  // namespace nurvex::coding::store
