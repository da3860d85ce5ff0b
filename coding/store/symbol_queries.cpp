// Where a symbol occurs, what a stored file imports, and which stored files import a module.
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "coding/store/coding_context_store.hpp"
#include "coding/store/import_scan.hpp"
#include "coding/store/record_values.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

namespace nurvex::coding::store {

namespace {

// Limit on how much of a chunk's content is copied into each reference's "context" field, measured
// with common::cp_length rather than in bytes.
constexpr std::size_t CONTEXT_LENGTH = 200;

// Content within the limit is returned unchanged. Longer content is cut to a 200-unit prefix with
// "..." appended, so a 250-unit chunk comes back as 200 units plus the three dots.
std::string context_cut(const std::string& content) {
  if (common::cp_length(content) <= CONTEXT_LENGTH) return content;
  return common::cp_prefix(content, CONTEXT_LENGTH) + "...";
}

}  // namespace

// Matching is case-insensitive: the query is lowered once and compared with lowered names,
// keywords and content. A chunk counts as a reference when its name contains the query or one of
// its keywords equals the query. It also counts when its file is tied by the symbol index to a
// related name and its content contains the query, so content is scanned only for those files.
Json CodingContextStore::find_symbol_references(std::string_view agent_id,
                                                std::string_view symbol) {
  // The lock is held for the whole call, which every *_locked loader here requires.
  common::MutexLock guard(lock_);
  const std::string query = common::to_lower(symbol);

  // Files defining a symbol that contains the query or is contained in it, in any case.
  std::unordered_set<std::string> related;
  const IndexSnapshot index = load_index_locked();
  index->for_each([&](const std::string& indexed, const std::vector<std::string>& paths) {
    const std::string lowered = common::to_lower(indexed);
    // Containment is tested both ways. Query "parse" relates an indexed "parse_args", and query
    // "parse_args" relates an indexed "parse", so either kind of file's content gets scanned.
    if (common::contains(lowered, query) || common::contains(query, lowered)) {
      related.insert(paths.begin(), paths.end());
    }
  });

  const AgentDataSnapshot records_snapshot = load_agent_snapshot_locked(agent_id, "file_contexts");

  // The reference stays valid only while records_snapshot is alive, which it is until the function
  // returns.
  const Json& records = *records_snapshot;
  Json references = Json::array();
  std::set<std::string> files;
  for (const Json& record : records) {
    // Looked up once per record, by its normalized path key, and reused for all of that record's
    // chunks.
    const bool indexed = related.count(detail::record_path_key(record)) > 0;
    for (const Json& chunk : detail::list_or_empty(record, "chunks")) {
      const std::string name = common::to_lower(detail::text_or(chunk, "name"));
      bool keyword_match = false;
      for (const Json& keyword : detail::list_or_empty(chunk, "keywords")) {
        // A single non-text keyword aborts the whole query rather than being skipped.
        if (!keyword.is_string()) throw CorruptFileError("a stored keyword is not text");
        // No break here, so every keyword is still type-checked after a match is found.
        if (common::to_lower(keyword.get<std::string>()) == query) keyword_match = true;
      }
      const std::string content = detail::text_or(chunk, "content");
      const bool reference = common::contains(name, query) || keyword_match ||
                             (indexed && common::contains(common::to_lower(content), query));
      if (!reference) continue;

      Json entry = Json::object();
      entry["file_path"] = detail::value_or(record, "file_path", "");
      entry["chunk_name"] = detail::value_or(chunk, "name", "unknown");
      entry["chunk_type"] = detail::value_or(chunk, "type", "unknown");
      entry["start_line"] = detail::value_or(chunk, "start_line", 0);
      entry["end_line"] = detail::value_or(chunk, "end_line", 0);
      entry["context"] = context_cut(content);
      // "definition" needs the lowered name to equal the query exactly. For query "Foo", chunk
      // "foo" is a definition; chunk "foo_bar" with keyword "foo" is a keyword match; chunk
      // "foo_bar" without that keyword is a usage.
      entry["match_reason"] = query == name ? "definition" : keyword_match ? "keyword" : "usage";
      // Files are deduplicated by their one-line JSON form, so a path value is counted once
      // whatever its JSON type.
      files.insert(common::dump_json(entry["file_path"], common::JsonStyle::OneLine));
      references.push_back(std::move(entry));
    }
  }

  Json result = Json::object();
  // The symbol is echoed as given, not lowered.
  result["symbol"] = std::string(symbol);
  result["total_references"] = references.size();
  // This counts distinct files, while total_references counts matching chunks, which can be
  // several per file.
  result["files_matched"] = files.size();
  result["references"] = std::move(references);
  return result;
}

Json CodingContextStore::get_file_imports(std::string_view agent_id, std::string_view file_path) {
  common::MutexLock guard(lock_);
  const std::string key = common::normalize_path(file_path);
  const AgentDataSnapshot records_snapshot = load_agent_snapshot_locked(agent_id, "file_contexts");
  const Json& records = *records_snapshot;
  for (const Json& record : records) {
    // The first record whose path key equals the normalized path wins; an unknown path yields an
    // empty list rather than an error.
    if (detail::record_path_key(record) == key) return file_imports_of(record);
  }
  return Json::array();
}

Json CodingContextStore::find_importers(std::string_view agent_id, std::string_view module_name) {
  common::MutexLock guard(lock_);
  // The temporary snapshot lives until the end of this full expression, so importers_among reads
  // valid records.
  return importers_among(*load_agent_snapshot_locked(agent_id, "file_contexts"), module_name);
}

}  // namespace nurvex::coding::store
