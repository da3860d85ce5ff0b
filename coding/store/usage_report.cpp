// How an agent uses its cache: session totals, most accessed files, indexing figures.
#include <algorithm>
#include <string>
#include <vector>

#include "coding/store/coding_context_store.hpp"
#include "coding/store/record_values.hpp"
#include "common/path_name.hpp"
#include "common/python.hpp"

namespace nurvex::coding::store {

namespace {

// Upper bound on the entries in most_accessed_files.
constexpr std::size_t MOST_ACCESSED_LIMIT = 10;

}  // namespace

// Both the file_contexts and coding_sessions snapshots are loaded under one hold of lock_, and
// every figure below is derived from those two snapshots.
Json CodingContextStore::get_usage_report(std::string_view agent_id) {
  common::MutexLock guard(lock_);
  const AgentDataSnapshot contexts_snapshot = load_agent_snapshot_locked(agent_id, "file_contexts");
  const Json& contexts = *contexts_snapshot;
  const AgentDataSnapshot sessions_snapshot = load_agent_snapshot_locked(agent_id, "coding_sessions");
  const Json& sessions = *sessions_snapshot;

  // Most accessed first; equal counts keep their stored order.
  std::vector<Json> access_counts;
  // Counts are read once, so the sort comparator compares stored values instead of re-reading
  // records; a missing access_count counts as zero.
  access_counts.reserve(contexts.size());
  for (const Json& record : contexts) {
    access_counts.push_back(detail::number_or_zero(record, "access_count"));
  }
  // Indices are sorted instead of the records, so contexts stays untouched and access_counts and
  // contexts can be addressed by the same index.
  std::vector<std::size_t> order(contexts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // number_greater gives descending order, and stable_sort keeps ties in stored order. Counts [3,
  // 5, 3] give the order [1, 0, 2].
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return detail::number_greater(access_counts[a], access_counts[b]);
  });

  Json most_accessed = Json::array();
  // With fewer than ten stored files, every file is listed.
  for (std::size_t i = 0; i < order.size() && i < MOST_ACCESSED_LIMIT; ++i) {
    const Json& record = contexts[order[i]];
    const std::string path = detail::text_or(record, "file_path");
    Json entry = Json::object();
    // "file" holds only the last path component, while "file_path" keeps the full stored path.
    entry["file"] = std::string(common::path_name(path));
    entry["file_path"] = path;
    entry["access_count"] = access_counts[order[i]];
    entry["tokens"] = detail::number_or_zero(record, "token_estimate");
    entry["language"] = detail::value_or(record, "language", "unknown");
    most_accessed.push_back(std::move(entry));
  }

  Json languages = Json::object();
  std::size_t total_chunks = 0;
  Json total_tokens = 0;
  for (const Json& record : contexts) {
    // Records without a language are tallied under "unknown", matching the fallback used in
    // most_accessed_files.
    const std::string language = detail::text_or(record, "language", "unknown");
    Json& count = languages[language];
    // A language seen for the first time has a null slot and starts at 1; later sightings
    // increment it.
    count = count.is_null() ? 1 : count.get<std::int64_t>() + 1;
    total_chunks += detail::list_or_empty(record, "chunks").size();
    detail::add_number(total_tokens, detail::number_or_zero(record, "token_estimate"));
  }

  Json session_totals = Json::object();
  // "total" is the number of session records, independent of the sums that follow.
  session_totals["total"] = sessions.size();
  // Each pair names an output key and the session field summed into it; a session lacking the
  // field adds zero.
  for (const auto& [report_key, session_key] :
       {std::pair{"total_tokens_stored", "tokens_stored"},
        std::pair{"total_tokens_retrieved", "tokens_retrieved"},
        std::pair{"total_cache_hits", "cache_hits"},
        std::pair{"total_cache_misses", "cache_misses"}}) {
    Json sum = 0;
    for (const Json& session : sessions) {
      detail::add_number(sum, detail::number_or_zero(session, session_key));
    }
    session_totals[report_key] = sum;
  }

  Json indexing = Json::object();
  indexing["total_files_indexed"] = contexts.size();
  indexing["total_chunks"] = total_chunks;
  // The average is rounded to one decimal with py_round, so 7 chunks over 3 files gives 2.3. With
  // no files it is 0, which avoids dividing by zero.
  indexing["avg_chunks_per_file"] =
      contexts.empty() ? Json(0)
                       : Json(common::py_round(static_cast<double>(total_chunks) /
                                                   static_cast<double>(contexts.size()),
                                               1));
  indexing["language_distribution"] = std::move(languages);

  Json report = Json::object();
  report["sessions"] = std::move(session_totals);
  report["most_accessed_files"] = std::move(most_accessed);
  report["indexing_activity"] = std::move(indexing);
  // Covers token_estimate over every stored file, not just the ten listed.
  report["total_tokens_cached"] = total_tokens;
  return report;
}

}  // namespace nurvex::coding::store
