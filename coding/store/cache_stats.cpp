// Detailed statistics of an agent's cache: totals, freshness of every stored file, advice.
#include <algorithm>
#include <string>
#include <vector>

#include "coding/store/coding_context_store.hpp"
#include "coding/store/record_values.hpp"
#include "common/path_name.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"

namespace nurvex::coding::store {

// Unlike get_stats, the lock is held only to take both snapshots; the shared pointers keep that
// content alive and unchanged while the freshness checks read source files unlocked.
Json CodingContextStore::get_detailed_cache_stats(std::string_view agent_id) {
  AgentDataSnapshot contexts_snapshot;
  AgentDataSnapshot sessions_snapshot;
  {
    // Only reads follow: hashing every source file need not block other operations.
    common::MutexLock guard(lock_);
    contexts_snapshot = load_agent_snapshot_locked(agent_id, "file_contexts");
    sessions_snapshot = load_agent_snapshot_locked(agent_id, "coding_sessions");
  }
  const Json& contexts = *contexts_snapshot;
  const Json& sessions = *sessions_snapshot;

  Json freshness_counts = Json::object();
  // All four states start at 0, so the report always names each and the integer reads below always
  // find a number.
  for (const char* value : {"fresh", "stale", "missing", "unknown"}) freshness_counts[value] = 0;
  std::vector<Json> per_file;
  per_file.reserve(contexts.size());
  std::size_t total_chunks = 0;

  for (const Json& record : contexts) {
    const std::string path = detail::text_or(record, "file_path");
    const std::size_t chunk_count = detail::list_or_empty(record, "chunks").size();
    total_chunks += chunk_count;
    // A record without a path is "unknown" without touching the disk; others are normalised and
    // judged by detail::freshness_of, limited by readable_sources_.
    const std::string freshness = path.empty() ? "unknown"
                                               : detail::freshness_of(common::normalize_path(path),
                                                                      record, readable_sources_);
    freshness_counts[freshness] = freshness_counts[freshness].get<std::int64_t>() + 1;

    Json entry = Json::object();
    // Only the last path component, e.g. "src/app/main.py" gives "main.py".
    entry["file"] = path.empty() ? std::string("unknown") : std::string(common::path_name(path));
    // Reported as stored (a null "file_path" stays null); only "tokens" is sorted and summed.
    entry["file_path"] = common::member_or(record, "file_path", "");
    entry["chunks"] = chunk_count;
    entry["tokens"] = detail::number_or_zero(record, "token_estimate");
    entry["language"] = common::member_or(record, "language", "unknown");
    entry["freshness"] = freshness;
    entry["last_accessed"] = common::member_or(record, "last_accessed_at", "");
    entry["access_count"] = common::member_or(record, "access_count", 0);
    per_file.push_back(std::move(entry));
  }
  // Largest token estimate first; stable, so equal estimates keep the records' stored order.
  std::stable_sort(per_file.begin(), per_file.end(), [](const Json& a, const Json& b) {
    return detail::number_greater(a.at("tokens"), b.at("tokens"));
  });
  Json total_tokens = 0;
  // Summed from the entries, so "total_tokens_cached" matches the listed "tokens" values.
  for (const Json& entry : per_file) detail::add_number(total_tokens, entry.at("tokens"));

  Json hits = 0, misses = 0;
  for (const Json& session : sessions) {
    detail::add_number(hits, detail::number_or_zero(session, "cache_hits"));
    detail::add_number(misses, detail::number_or_zero(session, "cache_misses"));
  }

  Json recommendations = Json::array();
  // Both keys were preset above, so these reads always find an integer.
  const auto stale = freshness_counts["stale"].get<std::int64_t>();
  const auto missing = freshness_counts["missing"].get<std::int64_t>();
  if (stale > 0) {
    recommendations.push_back(std::to_string(stale) +
                              " file(s) are stale \u2014 consider running delta_update");
  }
  if (missing > 0) {
    recommendations.push_back(std::to_string(missing) +
                              " file(s) missing from disk \u2014 consider remove_index");
  }
  // Also fires when no session was tracked at all, since the hits then stay 0.
  if (detail::as_double(hits) == 0 && !contexts.empty()) {
    recommendations.push_back(
        "No cache hits recorded yet \u2014 use summarize_context instead of view_file");
  }

  Json overview = Json::object();
  overview["total_files"] = contexts.size();
  overview["total_chunks"] = total_chunks;
  overview["total_tokens_cached"] = total_tokens;
  // Derived only from the summed session counters, not from the per-file access counts.
  overview["cache_hit_rate"] = detail::hit_rate(hits, misses);
  overview["sessions_tracked"] = sessions.size();

  Json result = Json::object();
  result["overview"] = std::move(overview);
  result["freshness"] = std::move(freshness_counts);
  result["per_file"] = std::move(per_file);
  result["recommendations"] = std::move(recommendations);
  return result;
}

}  // namespace nurvex::coding::store
