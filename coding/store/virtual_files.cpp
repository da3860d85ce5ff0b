// Files written through the coding folder view: content a caller hands in, stored as the agent's
// cached file at a path. The path only names the record: no file there is read or written, and
// the content hash is the one the given text would have as a file.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "coding/chunking/chunk_format.hpp"
#include "coding/chunking/flow/context_tree_builder.hpp"
#include "coding/store/coding_context_store.hpp"
#include "coding/store/file_records.hpp"
#include "coding/store/read_back_form.hpp"
#include "coding/store/record_values.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/path_name.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace nurvex::coding::store {

namespace {

bool has_id(const Json& record, std::string_view id) {
  const Json* stored = common::find_key(record, "id");
  return stored != nullptr && stored->is_string() && stored->get<std::string>() == id;
}

}  // namespace

void CodingContextStore::remove_indexed_paths_locked(std::vector<std::string> keys) {
  const IndexSnapshot index = load_index_locked();
  const bool held = std::any_of(keys.begin(), keys.end(),
                                [&index](const std::string& key) { return index->holds_path(key); });
  if (held) remove_from_global_index_locked(std::move(keys), true);
}

Json CodingContextStore::store_file_context(std::string_view agent_id, std::string_view file_path,
                                            std::string_view content, std::string_view language,
                                            std::string_view session_id, const Json& keywords,
                                            std::string_view content_summary) {
  // Everything that can refuse the call does so before anything is written.
  if (!keywords.is_array()) throw InvalidInputError("keywords must be a list");
  if (common::json_deeper_than(keywords, common::MAX_JSON_DEPTH - 3)) {
    throw InvalidInputError("keywords are nested too deeply");
  }
  _get_agent_path(agent_id);
  const std::string key = common::normalize_path(file_path);
  const std::string now = common::now_local_iso();

  auto fresh = std::make_shared<Json>(Json::object());
  (*fresh)["file_path"] = key;
  (*fresh)["file_name"] = std::string(common::path_name(file_path));
  (*fresh)["compact_skeleton"] = common::dump_json(
      chunking::flow::ContextTreeBuilder().build(Json::array(), file_path), common::JsonStyle::OneLine);
  (*fresh)["chunks"] = Json::array();
  (*fresh)["language"] = std::string(language);
  (*fresh)["agent_id"] = std::string(agent_id);
  (*fresh)["session_id"] = std::string(session_id);
  (*fresh)["last_accessed_at"] = now;
  (*fresh)["token_estimate"] = chunking::chunk_token_count(content);
  (*fresh)["file_modified_at"] = now;
  (*fresh)["content_hash"] = common::sha256_hex(common::decode_source_text(std::string(content)));
  // The members of detail::WRITTEN_CONTENT_KEYS.
  auto written = std::make_shared<Json>(Json::object());
  (*written)["content"] = std::string(content);
  (*written)["line_count"] = common::splitlines(content).size();
  (*written)["size_bytes"] = content.size();
  (*written)["keywords"] = keywords;
  (*written)["content_summary"] = std::string(content_summary);
  const std::string new_id = common::uuid4();

  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  // A damaged agent file stops the call here; the id is the one of the record the call updates.
  const RecordsSnapshot current = load_records_locked(agent_id);
  const std::ptrdiff_t existing = current->find(key);
  const std::string id =
      existing >= 0 ? detail::text_or(*current->record(static_cast<std::size_t>(existing)), "id")
                    : new_id;
  const std::shared_ptr<const Json> members = std::move(fresh);
  const std::shared_ptr<const Json> written_members = std::move(written);
  modify_records_locked(
      agent_id, [members, written_members, key, new_id, now](RecordTable& records) {
        detail::put_file_record(records, key, Json(*members), *written_members, new_id, now);
        return true;
      });
  // The content is kept whole, without chunks: the path defines no symbols any more.
  remove_indexed_paths_locked({key});
  flush_if_due_locked();
  return Json{{"context_id", id}};
}

Json CodingContextStore::delete_context(std::string_view agent_id, std::string_view context_id) {
  const std::string id(context_id);
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  std::vector<std::string> removed_paths;
  const AgentDataSnapshot records = load_agent_snapshot_locked(agent_id, "file_contexts");
  for (const Json& record : *records) {
    if (has_id(record, id)) removed_paths.push_back(detail::record_path_key(record));
  }
  if (!removed_paths.empty()) {
    modify_records_locked(agent_id, [id](RecordTable& current) {
      const std::shared_ptr<const Json> list = current.records();
      std::vector<std::size_t> dropped;
      for (std::size_t i = 0; i < list->size(); ++i) {
        if (has_id((*list)[i], id)) dropped.push_back(i);
      }
      current.erase(dropped);
      return !dropped.empty();
    });
    remove_indexed_paths_locked(removed_paths);
  }
  flush_if_due_locked();
  return Json{{"deleted_count", removed_paths.size()}};
}

}  // namespace nurvex::coding::store
