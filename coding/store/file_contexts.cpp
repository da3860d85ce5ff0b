// Storing, retrieving, listing and deleting an agent's file contexts (one per source file).
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "coding/chunking/flow/context_tree_builder.hpp"
#include "coding/store/coding_context_store.hpp"
#include "coding/store/record_values.hpp"
#include "common/errors.hpp"
#include "common/hash.hpp"
#include "common/path_name.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"
#include "common/time.hpp"

namespace nurvex::coding::store {

namespace {

// Position of the first record whose normalised "file_path" is the key, or -1.
std::ptrdiff_t find_record(const Json& records, const std::string& key) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (detail::record_path_key(records[i]) == key) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

long long saturating_add(long long a, long long b) {
  long long sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
}

}  // namespace

Json CodingContextStore::store_file_chunks(std::string_view agent_id, std::string_view file_path,
                                           const Json& chunks, std::string_view language,
                                           std::string_view session_id) {
  if (!chunks.is_array()) throw InvalidInputError("chunks must be a list of chunk dictionaries");
  std::lock_guard guard(lock_);
  const std::string key = common::normalize_path(file_path);
  const std::string file_name(common::path_name(file_path));

  const Json skeleton = chunking::flow::ContextTreeBuilder().build(chunks, file_path);
  const std::string skeleton_text = common::dump_json(skeleton, common::JsonStyle::OneLine);
  // The builder's error form holds no index and leaves the file's symbols as they were.
  if (const Json* index = common::find_key(skeleton, "index"); index && index->is_object()) {
    std::vector<std::string> symbols;
    symbols.reserve(index->size());
    for (const auto& member : index->items()) symbols.push_back(member.key());
    _update_global_index(key, symbols);
  }

  const std::string now = common::now_local_iso();
  Json token_estimate = 0;
  for (const Json& chunk : chunks) {
    if (!chunk.is_object()) throw InvalidInputError("a chunk is not a dictionary");
    detail::add_number(token_estimate, detail::number_or_zero(chunk, "token_count"));
  }

  Json records = _load_agent_data(agent_id, "file_contexts");
  const std::ptrdiff_t found = find_record(records, key);
  const common::FileHash hash = common::file_content_hash(key);

  Json fresh = Json::object();
  fresh["file_path"] = key;
  fresh["file_name"] = file_name;
  fresh["compact_skeleton"] = skeleton_text;
  fresh["chunks"] = chunks;
  fresh["language"] = std::string(language);
  fresh["agent_id"] = std::string(agent_id);
  fresh["session_id"] = std::string(session_id);
  fresh["last_accessed_at"] = now;
  fresh["token_estimate"] = token_estimate;
  fresh["file_modified_at"] = now;
  fresh["content_hash"] = hash.status == common::FileHash::Status::Ok ? hash.hex : "";

  if (found >= 0) {
    // Update in place: members keep their position, missing ones are appended.
    Json& record = records[static_cast<std::size_t>(found)];
    const Json access_count = detail::incremented_access_count(record);
    for (auto& [name, value] : fresh.items()) record[name] = std::move(value);
    record["access_count"] = access_count;
  } else {
    fresh["id"] = common::uuid4();
    fresh["created_at"] = now;
    fresh["access_count"] = 1;
    records.push_back(std::move(fresh));
  }
  _save_agent_data(agent_id, "file_contexts", std::move(records));

  Json receipt = Json::object();
  receipt["file_path"] = key;
  receipt["message"] = "File chunks stored. Count: " + std::to_string(chunks.size());
  return receipt;
}

Json CodingContextStore::retrieve_file_context(std::string_view agent_id,
                                               std::string_view file_path) {
  std::lock_guard guard(lock_);
  const std::string key = common::normalize_path(file_path);
  Json records = _load_agent_data(agent_id, "file_contexts");
  const std::ptrdiff_t found = find_record(records, key);
  if (found < 0) {
    Json miss = Json::object();
    miss["status"] = "cache_miss";
    miss["file_path"] = key;
    miss["message"] = "File not found in coding context cache.";
    return miss;
  }
  Json& record = records[static_cast<std::size_t>(found)];
  const std::string freshness = detail::freshness_of(key, record);

  // Counting the access is best effort: a failure must not turn the hit into an error.
  try {
    record["access_count"] = detail::incremented_access_count(record);
    record["last_accessed_at"] = common::now_local_iso();
    _save_agent_data(agent_id, "file_contexts", records);
  } catch (const std::exception&) {
  }

  Json code_flow;
  const Json* skeleton = common::find_key(record, "compact_skeleton");
  if (skeleton == nullptr) {
    code_flow = Json::object();
  } else if (!skeleton->is_string()) {
    throw CorruptFileError("stored \"compact_skeleton\" is not text");
  } else {
    try {
      code_flow = common::parse_json(skeleton->get<std::string>());
    } catch (const Error& e) {
      throw CorruptFileError(std::string("stored \"compact_skeleton\" is not JSON: ") + e.what());
    }
  }

  Json hit = Json::object();
  hit["status"] = "cache_hit";
  hit["freshness"] = freshness;
  hit["file_path"] = key;
  hit["code_flow"] = std::move(code_flow);
  hit["storage_mode"] = detail::value_or(record, "storage_mode", nullptr);
  hit["message"] = "Code Mem retrieved. Status: " + freshness;
  return hit;
}

Json CodingContextStore::list_code_mems(std::string_view agent_id, long long limit,
                                        long long offset) {
  std::lock_guard guard(lock_);
  const AgentDataSnapshot records_snapshot = load_agent_snapshot(agent_id, "file_contexts");
  const Json& records = *records_snapshot;
  Json items = Json::array();
  for (const Json& record : common::slice(records, offset, saturating_add(offset, limit))) {
    Json item = Json::object();
    item["file_path"] = detail::value_or(record, "file_path", nullptr);
    item["language"] = detail::value_or(record, "language", nullptr);
    items.push_back(std::move(item));
  }
  Json result = Json::object();
  result["total"] = records.size();
  result["items"] = std::move(items);
  return result;
}

bool CodingContextStore::delete_code_mem(std::string_view agent_id, std::string_view file_path) {
  std::lock_guard guard(lock_);
  const AgentDataSnapshot records_snapshot = load_agent_snapshot(agent_id, "file_contexts");
  const Json& records = *records_snapshot;
  const std::string key = common::normalize_path(file_path);
  Json kept = Json::array();
  for (const Json& record : records) {
    if (detail::record_path_key(record) != key) kept.push_back(record);
  }
  if (kept.size() == records.size()) return false;
  _save_agent_data(agent_id, "file_contexts", kept);
  _remove_from_global_index(key);
  return true;
}

}  // namespace nurvex::coding::store
