// Re-indexing a file from disk at chunk level: only chunks without a stored vector are
// embedded, and the vectors of chunks that are gone are dropped.
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include "coding/api/chunk_dictionaries.hpp"
#include "coding/api/coding_api.hpp"
#include "coding/api/error_result.hpp"
#include "coding/api/record_fields.hpp"
#include "coding/chunking/chunk_format.hpp"
#include "coding/chunking/detect_language.hpp"
#include "coding/models/chunk_key.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"
#include "common/text.hpp"

namespace nurvex::coding::api {

namespace {

// The ids in first-seen order, each once.
struct IdSet {
  std::vector<std::string> order;
  std::unordered_set<std::string> members;
  void add(const std::string& id) {
    if (members.insert(id).second) order.push_back(id);
  }
  bool contains(const std::string& id) const { return members.count(id) > 0; }
};

}  // namespace

Json CodingAPI::delta_update(std::string_view agent_id, std::string_view file_path) {
  std::lock_guard guard(lock_);
  const std::string normalised = common::normalize_path(file_path);
  if (!common::path_exists(normalised))
    return detail::error_result("File not found: " + normalised);

  IdSet old_ids;
  {
    const store::RecordsSnapshot records = store_.load_records(agent_id);
    const std::ptrdiff_t found = records->find(normalised);
    if (found >= 0) {
      for (const std::string& id : detail::chunk_keys(*records, static_cast<std::size_t>(found))) {
        old_ids.add(id);
      }
    }
  }

  std::string language;
  Json chunks;
  try {
    language = chunking::detect_language(normalised);
    chunks = detail::chunk_source_file(normalised, language, source_reads_);
  } catch (const std::exception& e) {
    return detail::error_result("Chunking failed: " + error_message(e));
  }

  IdSet new_ids;
  for (Json& chunk : chunks) {
    const Json* id = detail::find_member(chunk, "hash_id");
    if (id == nullptr || !common::truthy(*id)) {
      const std::string content = detail::text_member(chunk, "content");
      if (!content.empty()) chunk["hash_id"] = chunking::chunk_hash_id(content);
    }
    const std::string key = models::chunk_key(chunk);
    if (!key.empty()) new_ids.add(key);
  }

  std::size_t unchanged = 0;
  std::size_t added = 0;
  for (const std::string& id : new_ids.order) (old_ids.contains(id) ? unchanged : added) += 1;
  std::vector<std::string> removed;
  for (const std::string& id : old_ids.order) {
    if (!new_ids.contains(id)) removed.push_back(id);
  }

  // The file is stored before any vector goes, so a failing store never leaves the stored
  // record pointing at deleted vectors.
  const std::size_t total = chunks.size();
  builder_.process_file_chunks(agent_id, normalised, std::move(chunks), language);
  if (!removed.empty()) delete_unused_vectors(agent_id, removed);

  Json result = Json::object();
  result["status"] = "delta_applied";
  result["file_path"] = normalised;
  result["chunks_added"] = added;
  result["chunks_removed"] = removed.size();
  result["chunks_unchanged"] = unchanged;
  result["total_chunks"] = total;
  return result;
}

void CodingAPI::delete_unused_vectors(std::string_view agent_id,
                                      const std::vector<std::string>& hash_ids) {
  // The same chunk can stand in two stored files: its vector stays while one still holds it.
  const std::vector<std::string> remaining = detail::all_chunk_keys(*store_.load_records(agent_id));
  const std::unordered_set<std::string> kept(remaining.begin(), remaining.end());
  std::vector<std::string> unused;
  for (const std::string& id : hash_ids) {
    if (!kept.count(id)) unused.push_back(id);
  }
  if (!unused.empty()) vector_store_.delete_vectors_checked(agent_id, unused);
}

}  // namespace nurvex::coding::api
