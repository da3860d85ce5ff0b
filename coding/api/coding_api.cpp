// Construction, operation timings, and the operations that forward to one component, some of
// them wrapping its answer.
#include "coding/api/coding_api.hpp"

#include "coding/api/error_result.hpp"
#include "coding/api/source_path.hpp"
#include "common/python.hpp"

namespace nurvex::coding::api {

// builder_, retriever_ and filesystem_ receive references to store_ and vector_store_. The class
// must therefore declare those two first, because members are built in declaration order, not list
// order.
CodingAPI::CodingAPI(std::string_view root_path, SourceReads source_reads)
    : source_reads_(source_reads),
      store_(root_path),
      vector_store_(root_path),
      builder_(store_, vector_store_),
      retriever_(store_, vector_store_),
      filesystem_(store_) {
  // The store tells freshness only of the files these operations would read themselves, opened
  // as they open them.
  store_.set_readable_sources(
      [source_reads](const std::string& path) -> std::optional<common::OpenedFile> {
        // Any exception becomes nullopt, so a file that cannot be opened is treated as unreadable
        // by the store instead of raising inside it.
        try {
          detail::SourceFile source = detail::open_source_file(path, source_reads);
          // A refused file counts as unreadable, the same as a failed open.
          if (source.refusal) return std::nullopt;
          return std::move(source.file);
        } catch (const std::exception&) {
          return std::nullopt;  // the working folder cannot be resolved
        }
      });
}

// Only counters already in perf_tracker_ are updated; an unknown op name is silently dropped. The
// lock is shared with performance_profile.
void CodingAPI::_record_perf(std::string_view op, double elapsed_ms) {
  std::lock_guard guard(lock_);
  for (PerfCounter& counter : perf_tracker_) {
    if (op != counter.name) continue;
    // total_ms may start as an integer JSON number and is read as one; after the first addition it
    // holds a double, for example 0 + 12.5 gives 12.5 with count 1.
    const double before = counter.total_ms.is_number_integer()
                              ? static_cast<double>(counter.total_ms.get<std::int64_t>())
                              : counter.total_ms.get<double>();
    counter.total_ms = before + elapsed_ms;
    counter.count += 1;
    return;
  }
}

// Every counter appears in the profile, including those never recorded, for all agents alike.
Json CodingAPI::performance_profile(std::string_view /*agent_id: the profile covers all*/) {
  std::lock_guard guard(lock_);
  Json profile = Json::object();
  for (const PerfCounter& counter : perf_tracker_) {
    Json entry = Json::object();
    if (counter.count > 0) {
      // The average is rounded to one decimal: 10.0 ms over 3 calls gives 3.3.
      const double average = counter.total_ms.get<double>() / static_cast<double>(counter.count);
      entry["avg_ms"] = common::py_round(average, 1);
    } else {
      // A count of zero reports 0 instead of dividing by zero.
      entry["avg_ms"] = 0;
    }
    entry["count"] = counter.count;
    profile[counter.name] = std::move(entry);
  }
  Json result = Json::object();
  result["status"] = "ok";
  result["profile"] = std::move(profile);
  return result;
}

// This and the following store calls hold lock_, so they never overlap with each other or with the
// snapshot and listing operations.
Json CodingAPI::get_token_savings(std::string_view agent_id) {
  std::lock_guard guard(lock_);
  return store_.get_token_savings_report(agent_id);
}

Json CodingAPI::cache_stats(std::string_view agent_id) {
  std::lock_guard guard(lock_);
  return store_.get_detailed_cache_stats(agent_id);
}

Json CodingAPI::usage_report(std::string_view agent_id) {
  std::lock_guard guard(lock_);
  return store_.get_usage_report(agent_id);
}

bool CodingAPI::remove_index(std::string_view agent_id, std::string_view file_path) {
  std::lock_guard guard(lock_);
  return store_.delete_code_mem(agent_id, file_path);
}

// delete_mem and list_mems take no lock themselves; the lock is taken once, inside the method they
// forward to.
bool CodingAPI::delete_mem(std::string_view agent_id, std::string_view file_path) {
  return remove_index(agent_id, file_path);
}

// limit and offset pass to the store unchanged.
Json CodingAPI::list_indexed_files(std::string_view agent_id, long long limit, long long offset) {
  std::lock_guard guard(lock_);
  return store_.list_code_mems(agent_id, limit, offset);
}

Json CodingAPI::list_mems(std::string_view agent_id, long long limit, long long offset) {
  return list_indexed_files(agent_id, limit, offset);
}

Json CodingAPI::list_directory(std::string_view agent_id, std::string_view path) {
  std::lock_guard guard(lock_);
  Json items = filesystem_.list_dir(agent_id, path);
  // The count is taken before items is moved into the result, because the moved-from value cannot
  // be relied on.
  const std::size_t count = items.size();
  Json result = Json::object();
  result["status"] = "ok";
  // An empty path is reported as the root, "/".
  result["path"] = path.empty() ? std::string("/") : std::string(path);
  result["items"] = std::move(items);
  result["count"] = count;
  return result;
}

Json CodingAPI::create_snapshot(std::string_view agent_id, std::string_view message) {
  std::lock_guard guard(lock_);
  const std::optional<std::string> sha = filesystem_.commit_snapshot(agent_id, message);
  // An absent SHA and an empty SHA both count as failure and produce the error result.
  if (!sha || sha->empty()) {
    return detail::error_result(
        "Snapshot failed. Is .nurvex initialized? (Requires nurvex DAG backend)");
  }
  Json result = Json::object();
  result["status"] = "ok";
  result["sha"] = *sha;
  result["message"] = std::string(message);
  return result;
}

Json CodingAPI::compare_snapshots(std::string_view agent_id, std::string_view sha_a,
                                  std::string_view sha_b) {
  std::lock_guard guard(lock_);
  std::optional<Json> diff = filesystem_.get_diff(agent_id, sha_a, sha_b);
  // A diff that could not be produced yields an error result naming both SHAs instead of throwing.
  if (!diff) {
    return detail::error_result("Could not compare snapshots " + std::string(sha_a) + " vs " +
                                std::string(sha_b) + ". Check SHAs or .nurvex availability.");
  }
  Json result = Json::object();
  result["status"] = "ok";
  result["sha_a"] = std::string(sha_a);
  result["sha_b"] = std::string(sha_b);
  result["diff"] = std::move(*diff);
  return result;
}

}  // namespace nurvex::coding::api
