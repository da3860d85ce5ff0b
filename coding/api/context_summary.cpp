// Summaries of one stored file at three levels of detail, brought up to date first when the
// file is not stored yet or changed on disk.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

#include "coding/api/coding_api.hpp"
#include "coding/api/error_result.hpp"
#include "coding/api/module_names.hpp"
#include "coding/api/record_fields.hpp"
#include "coding/api/source_path.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"
#include "common/text.hpp"

namespace nurvex::coding::api {

namespace {

constexpr std::size_t KEY_NAME_LIMIT = 8;

std::string plural(const std::string& type) {
  return type + (type.ends_with("s") ? "es" : "s");
}

// "file (language): N chunks — 1 classes, 2 functions. Key: A, f, g"
std::string brief_line(const std::string& file, const std::string& language, const Json& chunks) {
  tsl::ordered_map<std::string, std::size_t> counts;
  std::vector<std::string> names;
  for (const Json& item : chunks) {
    const Json& chunk = detail::object_item(item, "chunk");
    const std::string type = detail::text_member(chunk, "type", "block");
    counts[type] += 1;
    if (type == "class" || type == "function") {
      const Json* name = detail::find_member(chunk, "name");
      if (name != nullptr && common::truthy(*name)) names.push_back(common::text_form(*name));
    }
  }
  std::vector<std::string> items;
  for (const auto& [type, count] : counts) items.push_back(std::to_string(count) + " " + plural(type));
  if (names.size() > KEY_NAME_LIMIT) names.resize(KEY_NAME_LIMIT);
  return file + " (" + language + "): " + std::to_string(chunks.size()) + " chunks \u2014 " +
         common::join(items, ", ") + ". Key: " + common::join(names, ", ");
}

Json detailed_entries(const Json& chunks) {
  Json entries = Json::array();
  for (const Json& item : chunks) {
    const Json& chunk = detail::object_item(item, "chunk");
    Json entry = Json::object();
    entry["name"] = detail::member_or(chunk, "name", "");
    entry["type"] = detail::member_or(chunk, "type", nullptr);
    entry["content"] = detail::member_or(chunk, "content", "");
    entry["summary"] = detail::member_or(chunk, "summary", nullptr);
    entry["keywords"] = detail::member_or(chunk, "keywords", Json::array());
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

Json CodingAPI::summarize_context(std::string_view agent_id, std::string_view file_path,
                                  std::string_view verbosity) {
  std::lock_guard guard(lock_);
  const std::string path = common::normalize_path(file_path);
  Json retrieval = store_.retrieve_file_context(agent_id, path);
  const bool miss = detail::member_or(retrieval, "status", nullptr) == "cache_miss";
  const bool stale = detail::member_or(retrieval, "freshness", nullptr) == "stale";
  // A file that may not be read is summarised as stored, and when it is not stored the error
  // says why it was not indexed.
  std::optional<std::string> refusal;
  if ((miss || stale) && common::path_exists(path)) {
    refusal = detail::source_path_refusal(path, source_reads_);
    if (!refusal) {
      try {
        index_file(agent_id, path);  // an error result leaves the old record (or none) to summarise
      } catch (const LockUnavailableError&) {
        // A store that may only be read (a read-only file system, a user who may only read it)
        // cannot store the file anew: a stored record is summarised as it stands.
        if (miss) throw;
      }
      retrieval = store_.retrieve_file_context(agent_id, path);
    }
  }
  if (detail::member_or(retrieval, "status", nullptr) != "cache_hit") {
    return detail::error_result("Could not retrieve context: " + path +
                                (refusal ? " (refused: " + *refusal + ")" : ""));
  }

  // The one record, read through the table: the agent's whole list is never parsed for it.
  std::shared_ptr<const Json> held;
  {
    const store::RecordsSnapshot records = store_.load_records(agent_id);
    const std::ptrdiff_t found = records->find(path);
    if (found < 0) return detail::error_result("Context not found in store: " + path);
    held = records->record(static_cast<std::size_t>(found));
  }
  const Json* record = held.get();

  const std::string file = detail::base_name(path);
  const Json language = detail::member_or(*record, "language", "unknown");
  const Json& chunks = detail::list_member(*record, "chunks");

  Json result = Json::object();
  result["status"] = "ok";
  if (verbosity == "brief") {
    result["verbosity"] = "brief";
    result["file"] = file;
    result["language"] = language;
    result["summary"] = brief_line(file, common::text_form(language), chunks);
  } else if (verbosity == "detailed") {
    Json entries = detailed_entries(chunks);
    const std::size_t total = entries.size();
    result["verbosity"] = "detailed";
    result["file"] = file;
    result["language"] = language;
    result["chunks"] = std::move(entries);
    result["total_chunks"] = total;
  } else {
    result["verbosity"] = "normal";
    result["file"] = file;
    result["language"] = language;
    result["code_flow"] = detail::member_or(retrieval, "code_flow", Json::object());
    result["freshness"] = detail::member_or(retrieval, "freshness", "unknown");
  }
  return result;
}

}  // namespace nurvex::coding::api
