// Taking stored files out of an agent's cache: one path, every stale file, or by age.
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <unordered_set>

#include "coding/store/coding_context_store.hpp"
#include "coding/store/file_records.hpp"
#include "coding/store/record_values.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"
#include "common/time.hpp"

namespace nurvex::coding::store {

namespace {

// Far beyond any calendar the clock can show; keeps the day arithmetic in range.
constexpr double MAX_DAY_COUNT = 3'000'000;

std::string id_key(const Json& id) { return common::dump_json(id, common::JsonStyle::OneLine); }

// The day count of a clean-up: the argument unless absent or 0, else the configuration's,
// else the default; returned as it was obtained.
Json day_count(std::optional<std::int64_t> argument, const Json& config) {
  if (argument && *argument != 0) return *argument;
  if (!config.is_object()) throw CorruptFileError("config.json does not hold an object");
  const Json* configured = common::find_key(config, "stale_days_threshold");
  if (configured == nullptr) return STALE_DAYS_THRESHOLD;
  if (!configured->is_number() && !configured->is_boolean()) {
    throw CorruptFileError("config.json's \"stale_days_threshold\" is not a number");
  }
  return *configured;
}

// Now minus that many days, in local wall-clock time, as the stored times are written.
std::string cutoff_text(const Json& days) {
  const double count = days.is_boolean() ? (days.get<bool>() ? 1.0 : 0.0) : detail::as_double(days);
  if (!(std::fabs(count) <= MAX_DAY_COUNT)) throw InvalidInputError("day count out of range");
  const double whole = std::floor(count);
  const auto fraction = std::chrono::microseconds(
      static_cast<std::int64_t>(std::llround((count - whole) * 86'400'000'000.0)));
  const common::TimePoint cutoff =
      common::add_days(common::now(), -static_cast<int>(whole)) - fraction;
  return common::format_local_iso(cutoff);
}

// The listed ids that no chunk of the agent's remaining records carries any more. Runs after
// the files were written, so it must not fail: a remaining record of another shape carries no id.
Json without_ids_still_used(const Json& hash_ids, const Json& remaining_records) {
  std::unordered_set<std::string> in_use;
  for (const Json& record : remaining_records) {
    const Json* chunks = common::find_key(record, "chunks");
    if (chunks == nullptr || !chunks->is_array()) continue;
    for (const Json& chunk : *chunks) {
      const Json* id = common::find_key(chunk, "hash_id");
      if (id != nullptr && common::truthy(*id)) in_use.insert(id_key(*id));
    }
  }
  Json kept = Json::array();
  for (const Json& id : hash_ids) {
    if (in_use.count(id_key(id)) == 0) kept.push_back(id);
  }
  return kept;
}

// The record's normalised path; "" for a record whose "file_path" is not text (such a record
// never counted as stale).
std::string record_path_or_empty(const Json& record) {
  try {
    return detail::record_path_key(record);
  } catch (const std::exception&) {
    return "";
  }
}

// Whether the record goes with the stale paths: every record at one of them, except content
// written by path, which exists nowhere else.
bool drops_with(const Json& record, const std::set<std::string>& stale_paths) {
  return stale_paths.count(record_path_or_empty(record)) > 0 && !detail::written_by_path(record);
}

}  // namespace

Json CodingContextStore::invalidate_with_vectors(std::string_view agent_id,
                                                 std::string_view file_path) {
  const std::string key = common::normalize_path(file_path);
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  Json records = *load_agent_snapshot_locked(agent_id, "file_contexts");
  const std::ptrdiff_t position = detail::find_record(records, key);
  if (position < 0) {
    Json result = Json::object();
    result["removed"] = false;
    result["hash_ids"] = Json::array();
    return result;
  }
  const Json hash_ids = detail::chunk_hash_ids(records[static_cast<std::size_t>(position)]);
  remove_from_global_index_locked({key}, true);
  modify_records_locked(agent_id, [key](RecordTable& current) {
    const std::ptrdiff_t at = current.find(key);
    if (at < 0) return false;
    current.erase({static_cast<std::size_t>(at)});
    return true;
  });
  flush_if_due_locked();
  records.erase(records.begin() + position);

  Json result = Json::object();
  result["removed"] = true;
  // The caller deletes the vector of every listed id: keep out those still in use.
  result["hash_ids"] = without_ids_still_used(hash_ids, records);
  result["file_path"] = key;
  return result;
}

Json CodingContextStore::invalidate_stale(std::string_view agent_id) {
  common::MutexLock guard(lock_);
  const AgentDataSnapshot records_snapshot = load_agent_snapshot_locked(agent_id, "file_contexts");
  const Json& records = *records_snapshot;
  Json hash_ids = Json::array();
  Json files = Json::array();
  std::set<std::string> stale_paths;  // ordered: the index removals happen in a fixed order

  for (const Json& record : records) {
    try {
      const std::string stored_path = detail::text_or(record, "file_path");
      if (stored_path.empty()) continue;
      const std::string check_path = common::normalize_path(stored_path);
      const std::string freshness = detail::freshness_of(check_path, record, readable_sources_);
      if (freshness != "missing" && freshness != "stale") continue;
      const Json ids = detail::chunk_hash_ids(record);
      for (const Json& id : ids) hash_ids.push_back(id);
      files.push_back(stored_path);
      stale_paths.insert(check_path);
    } catch (const std::exception&) {
      // A record that cannot be examined stays, unreported.
    }
  }

  if (!stale_paths.empty()) {
    const auto write = write_lock_locked();
    modify_records_locked(agent_id, [stale_paths](RecordTable& current) {
      const std::shared_ptr<const Json> records = current.records();
      std::vector<std::size_t> dropped;
      for (std::size_t i = 0; i < records->size(); ++i) {
        if (drops_with((*records)[i], stale_paths)) dropped.push_back(i);
      }
      current.erase(dropped);
      return !dropped.empty();
    });
    remove_from_global_index_locked({stale_paths.begin(), stale_paths.end()}, true);
    flush_if_due_locked();
    Json kept = Json::array();
    for (const Json& record : records) {
      if (!drops_with(record, stale_paths)) kept.push_back(record);
    }
    hash_ids = without_ids_still_used(hash_ids, kept);
  }

  Json result = Json::object();
  result["invalidated"] = files.size();
  result["hash_ids"] = std::move(hash_ids);
  result["files"] = std::move(files);
  return result;
}

Json CodingContextStore::cleanup_stale_contexts(std::string_view agent_id,
                                                std::optional<std::int64_t> days_threshold) {
  common::MutexLock guard(lock_);
  const Json days = day_count(days_threshold, config_);
  const std::string cutoff = cutoff_text(days);
  const AgentDataSnapshot records_snapshot = load_agent_snapshot_locked(agent_id, "file_contexts");
  const Json& records = *records_snapshot;
  std::size_t remaining = 0;
  for (const Json& record : records) {
    if (detail::text_or(record, "last_accessed_at") >= cutoff) ++remaining;
  }
  const std::size_t removed = records.size() - remaining;
  if (removed > 0) {
    const auto write = write_lock_locked();
    modify_records_locked(agent_id, [cutoff](RecordTable& current) {
      const std::shared_ptr<const Json> records = current.records();
      std::vector<std::size_t> dropped;
      for (std::size_t i = 0; i < records->size(); ++i) {
        if (detail::text_or((*records)[i], "last_accessed_at") < cutoff) dropped.push_back(i);
      }
      current.erase(dropped);
      return !dropped.empty();
    });
    flush_if_due_locked();
  }

  Json result = Json::object();
  result["status"] = "ok";
  result["removed_count"] = removed;
  result["remaining_count"] = remaining;
  result["threshold_days"] = days;
  return result;
}

}  // namespace nurvex::coding::store
