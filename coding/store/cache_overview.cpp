// The short overview of an agent's cache (the folder view's stats/overview.json): counts and
// totals over the stored records and sessions, without reading any source file.
#include <string>

#include "coding/store/coding_context_store.hpp"
#include "coding/store/file_records.hpp"
#include "coding/store/record_values.hpp"
#include "common/python.hpp"

namespace nurvex::coding::store {

// Holds the store lock for the whole call and makes one pass over the agent's file contexts,
// summing chunks, tokens, bytes and accesses and counting languages; the sessions file is only
// counted.
Json CodingContextStore::get_stats(std::string_view agent_id) {
  common::MutexLock guard(lock_);
  const AgentDataSnapshot contexts = load_agent_snapshot_locked(agent_id, "file_contexts");
  const AgentDataSnapshot sessions = load_agent_snapshot_locked(agent_id, "coding_sessions");

  std::size_t total_chunks = 0;
  std::size_t written_files = 0;
  // Kept as Json values and added with detail::add_number; a record lacking a member adds
  // detail::number_or_zero's value.
  Json total_tokens = 0;
  Json total_bytes = 0;
  Json total_accesses = 0;
  Json languages = Json::object();
  Json last_access = nullptr;
  for (const Json& record : *contexts) {
    total_chunks += detail::list_or_empty(record, "chunks").size();
    if (detail::written_by_path(record)) ++written_files;
    detail::add_number(total_tokens, detail::number_or_zero(record, "token_estimate"));
    detail::add_number(total_bytes, detail::number_or_zero(record, "size_bytes"));
    detail::add_number(total_accesses, detail::number_or_zero(record, "access_count"));
    const std::string language = common::get_string(record, "language", "unknown");
    // A record without "language" counts under "unknown"; e.g. two "python" records and one
    // without the member give {"python": 2, "unknown": 1}.
    languages[language] = common::get_int(languages, language) + 1;
    // Times are written in one format, so text order is time order.
    const std::string accessed = common::get_string(record, "last_accessed_at");
    // Records with no access time are skipped, so with none at all "last_accessed_at" reports
    // null.
    if (!accessed.empty() && (last_access.is_null() || accessed > last_access.get<std::string>())) {
      last_access = accessed;
    }
  }

  Json stats = Json::object();
  stats["agent_id"] = std::string(agent_id);
  // Every record counts here, also those with no chunks or no path.
  stats["total_files"] = contexts->size();
  stats["files_written_by_path"] = written_files;
  stats["total_chunks"] = total_chunks;
  stats["total_tokens"] = std::move(total_tokens);
  stats["total_size_bytes"] = std::move(total_bytes);
  stats["languages"] = std::move(languages);
  stats["total_accesses"] = std::move(total_accesses);
  stats["sessions_tracked"] = sessions->size();
  stats["last_accessed_at"] = std::move(last_access);
  return stats;
}

}  // namespace nurvex::coding::store
