// Dropping stored files from an agent's coding memory together with their chunk vectors.
#include <string>
#include <unordered_set>
#include <vector>

#include "coding/api/coding_api.hpp"
#include "coding/api/error_result.hpp"
#include "coding/api/record_fields.hpp"
#include "common/paths.hpp"

namespace nurvex::coding::api {

// The ids of the dropped records are collected here, from the records as they were before the
// store dropped them: "vectors_cleaned" counts all of them, while only the vectors that no
// remaining chunk of the agent carries are deleted.

Json CodingAPI::invalidate_cache(std::string_view agent_id,
                                 const std::optional<std::string>& file_path,
                                 std::string_view scope) {
  std::lock_guard guard(lock_);
  Json result = Json::object();
  if (scope == "file") {
    if (!file_path || file_path->empty()) {
      return detail::error_result("A file path is required for scope 'file'.");
    }
    std::vector<std::string> ids;
    {
      const store::RecordsSnapshot before = store_.load_records(agent_id);
      const std::ptrdiff_t found = before->find(common::normalize_path(*file_path));
      if (found >= 0) ids = detail::chunk_keys(*before, static_cast<std::size_t>(found));
    }
    const Json removal = store_.invalidate_with_vectors(agent_id, *file_path);
    const bool removed = detail::member_or(removal, "removed", false) == true;
    if (removed && !ids.empty()) delete_unused_vectors(agent_id, ids);
    result["status"] = removed ? "invalidated" : "not_found";
    result["scope"] = "file";
    result["file_path"] = *file_path;
    result["vectors_cleaned"] = removed ? ids.size() : 0;
    return result;
  }
  if (scope == "stale") {
    const store::RecordsSnapshot before = store_.load_records(agent_id);
    const Json removal = store_.invalidate_stale(agent_id);
    const Json files = detail::member_or(removal, "files", Json::array());
    std::unordered_set<std::string> dropped;
    for (const Json& path : files) dropped.insert(common::normalize_path(path.get<std::string>()));
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < before->size(); ++i) {
      const store::RecordSummary& summary = before->summary(i);
      // A "file_path" that is not text fails as the record's own reading says.
      if (!summary.path_key_ok) detail::text_member(*before->record(i), "file_path");
      if (summary.file_path.empty() || !dropped.count(std::string(summary.path_key))) continue;
      const std::vector<std::string> own = detail::chunk_keys(*before, i);
      ids.insert(ids.end(), own.begin(), own.end());
    }
    if (!ids.empty()) delete_unused_vectors(agent_id, ids);
    result["status"] = "invalidated";
    result["scope"] = "stale";
    result["invalidated"] = detail::member_or(removal, "invalidated", 0);
    result["files"] = files;
    result["vectors_cleaned"] = ids.size();
    return result;
  }
  if (scope == "all") {
    const store::RecordsSnapshot contexts = store_.load_records(agent_id);
    const std::vector<std::string> ids = detail::all_chunk_keys(*contexts);
    // The emptied list is written before any vector goes, so a failed write never leaves
    // stored files without their vectors.
    store_._save_agent_data(agent_id, "file_contexts", Json::array());
    if (!ids.empty()) vector_store_.delete_vectors_checked(agent_id, ids);
    // The symbol index is shared by every agent of the root: all of it goes.
    store_.clear_global_index();
    result["status"] = "invalidated";
    result["scope"] = "all";
    result["invalidated"] = contexts->size();
    result["vectors_cleaned"] = ids.size();
    return result;
  }
  return detail::error_result("Invalid scope '" + std::string(scope) +
                              "'. Use 'file', 'stale', or 'all'.");
}

}  // namespace nurvex::coding::api
