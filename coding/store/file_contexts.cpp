// Storing, retrieving, listing and deleting an agent's file contexts (one per source file).
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coding/models/chunk_form.hpp"
#include "coding/store/coding_context_store.hpp"
#include "coding/store/file_records.hpp"
#include "coding/store/file_skeleton.hpp"
#include "coding/store/read_back_form.hpp"
#include "coding/store/record_values.hpp"
#include "coding/store/skeleton_ids.hpp"
#include "common/errors.hpp"
#include "common/hash.hpp"
#include "common/path_name.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"
#include "common/time.hpp"

namespace nurvex::coding::store {

namespace {

long long saturating_add(long long a, long long b) {
  long long sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
}

// Refuses what would fail after a write, what a reader of the stored record could not read,
// and what would be written but never read back. Returns the token estimate: the sum of the
// chunks' "token_count" values.
Json check_chunks(const Json& chunks) {
  models::check_chunks(chunks, models::KeywordsForm::Stored);
  Json token_estimate = 0;
  for (const Json& chunk : chunks) {
    detail::add_number(token_estimate, detail::number_or_zero(chunk, "token_count"));
  }
  return token_estimate;
}

// The skeleton form its text holds, or nullptr (its nodes then keep no stored ids).
std::shared_ptr<Json> skeleton_form(const std::string& text) {
  try {
    return std::make_shared<Json>(common::parse_json(text));
  } catch (const Error&) {
    return nullptr;
  }
}

}  // namespace

Json CodingContextStore::store_file_chunks(std::string_view agent_id, std::string_view file_path,
                                           const Json& chunks, std::string_view language,
                                           std::string_view session_id) {
  // Checked before the copy: copying walks the members recursively, however deep they nest.
  Json token_estimate = check_chunks(chunks);
  FileSkeleton skeleton = make_file_skeleton(chunks, file_path);
  return store_checked_chunks(agent_id, file_path, Json(chunks), std::move(skeleton),
                              std::move(token_estimate), language, session_id);
}

Json CodingContextStore::store_file_chunks(std::string_view agent_id, std::string_view file_path,
                                           Json&& chunks, std::string_view language,
                                           std::string_view session_id) {
  Json token_estimate = check_chunks(chunks);
  FileSkeleton skeleton = make_file_skeleton(chunks, file_path);
  return store_checked_chunks(agent_id, file_path, std::move(chunks), std::move(skeleton),
                              std::move(token_estimate), language, session_id);
}

Json CodingContextStore::store_file_chunks(std::string_view agent_id, std::string_view file_path,
                                           Json&& chunks, FileSkeleton&& skeleton,
                                           std::string_view language, std::string_view session_id) {
  Json token_estimate = check_chunks(chunks);
  return store_checked_chunks(agent_id, file_path, std::move(chunks), std::move(skeleton),
                              std::move(token_estimate), language, session_id);
}

Json CodingContextStore::store_checked_chunks(std::string_view agent_id, std::string_view file_path,
                                              Json chunks, FileSkeleton made, Json token_estimate,
                                              std::string_view language,
                                              std::string_view session_id) {
  // Everything that can refuse the call does so before anything is written.
  _get_agent_path(agent_id);
  const std::string key = common::normalize_path(file_path);
  const std::string file_name(common::path_name(file_path));

  std::shared_ptr<Json> skeleton = std::move(made.form);
  std::optional<std::vector<std::string>> symbols = std::move(made.symbols);

  const std::string now = common::now_local_iso();
  std::optional<common::OpenedFile> source = open_readable_source(readable_sources_, key);
  const common::FileHash hash = source ? common::file_content_hash(*source)
                                       : common::FileHash{common::FileHash::Status::Unreadable, ""};
  auto fresh = std::make_shared<Json>(Json::object());
  // Room for every member first: growing the object would copy the chunks.
  fresh->get_ref<Json::object_t&>().reserve(11);
  (*fresh)["file_path"] = key;
  (*fresh)["file_name"] = file_name;
  (*fresh)["compact_skeleton"] = std::move(made.text);
  const std::size_t chunk_count = chunks.size();
  (*fresh)["chunks"] = std::move(chunks);
  (*fresh)["language"] = std::string(language);
  (*fresh)["agent_id"] = std::string(agent_id);
  (*fresh)["session_id"] = std::string(session_id);
  (*fresh)["last_accessed_at"] = now;
  (*fresh)["token_estimate"] = token_estimate;
  (*fresh)["file_modified_at"] = now;
  (*fresh)["content_hash"] = hash.status == common::FileHash::Status::Ok ? hash.hex : "";
  const std::string id = common::uuid4();

  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  // A damaged agent file stops the call here, before the symbol index changes. The skeleton
  // built is kept for its node ids only when the file is stored already (read again from its
  // text when it was not kept, as a large file's is not).
  {
    const RecordsSnapshot stored = load_records_locked(agent_id);
    try {
      if (stored->find(key) < 0) {
        skeleton.reset();
      } else if (!skeleton) {
        skeleton = skeleton_form((*fresh)["compact_skeleton"].get_ref<const std::string&>());
      }
    } catch (const CorruptFileError&) {
      // A record whose path cannot be read: storing the file fails on it below, as it always has.
    }
  }
  if (symbols) update_global_index_locked(key, std::move(*symbols));
  // The record's members (the chunks) move into the list. Made again on another writer's list,
  // the change takes them back from the batch's record of the file, which holds what it put
  // (or what a later change of the batch set, which that change sets again after it).
  auto names = std::make_shared<std::vector<std::string>>();
  for (const auto& member : fresh->items()) names->push_back(member.key());
  modify_records_locked(
      agent_id,
      [members = std::move(fresh), skeleton = std::move(skeleton), key, id,
       now](RecordTable& records) {
        // The nodes the stored skeleton holds keep their ids (skeleton_ids.hpp).
        const auto keep_ids = [&skeleton](const Json& stored, Json& kept) {
          const Json* text = common::find_key(stored, "compact_skeleton");
          if (skeleton && text && text->is_string() &&
              detail::keep_stored_node_ids(*skeleton, text->get_ref<const std::string&>())) {
            kept["compact_skeleton"] = common::dump_json(*skeleton, common::JsonStyle::OneLine);
          }
        };
        detail::put_file_record(records, key, std::move(*members), Json::object(), id, now,
                                keep_ids);
        return true;
      },
      [names = std::shared_ptr<const std::vector<std::string>>(std::move(names)), key, id, now](
          RecordTable& records, const RecordTable& batch) {
        const std::ptrdiff_t found = batch.find(key);
        if (found < 0) return false;  // a later change of the batch removed it
        const std::shared_ptr<const Json> held = batch.record(static_cast<std::size_t>(found));
        Json members = Json::object();
        for (const std::string& name : *names) {
          if (const Json* value = common::find_key(*held, name)) members[name] = *value;
        }
        detail::put_file_record(records, key, std::move(members), Json::object(), id, now);
        return true;
      });
  flush_if_due_locked();

  Json receipt = Json::object();
  receipt["file_path"] = key;
  receipt["message"] = "File chunks stored. Count: " + std::to_string(chunk_count);
  return receipt;
}

Json CodingContextStore::retrieve_file_context(std::string_view agent_id,
                                               std::string_view file_path) {
  const std::string key = common::normalize_path(file_path);
  common::MutexLock guard(lock_);
  const RecordsSnapshot records = load_records_locked(agent_id);
  const std::ptrdiff_t found = records->find(key);
  if (found < 0) {
    Json miss = Json::object();
    miss["status"] = "cache_miss";
    miss["file_path"] = key;
    miss["message"] = "File not found in coding context cache.";
    return miss;
  }
  const std::shared_ptr<const Json> held = records->record(static_cast<std::size_t>(found));
  const Json& record = *held;
  const std::string freshness = detail::freshness_of(key, record, readable_sources_);

  // Counting the access is best effort: a failure must not turn the hit into an error.
  try {
    const auto write = write_lock_locked();
    const std::string now = common::now_local_iso();
    modify_records_locked(agent_id, [key, now](RecordTable& current) {
      const std::ptrdiff_t at = current.find(key);
      if (at < 0) return false;
      const auto position = static_cast<std::size_t>(at);
      Json counted = Json::object();
      counted["access_count"] = detail::incremented_access_count(*current.record(position));
      counted["last_accessed_at"] = now;
      current.patch(position, std::move(counted));
      return true;
    });
    flush_if_due_locked();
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
  common::MutexLock guard(lock_);
  const AgentDataSnapshot records_snapshot = load_agent_snapshot_locked(agent_id, "file_contexts");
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
  const std::string key = common::normalize_path(file_path);
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  const bool removed = modify_records_locked(agent_id, [key](RecordTable& records) {
    if (records.find(key) < 0) return false;
    records.erase(detail::records_at(records, key));
    return true;
  });
  if (removed) remove_from_global_index_locked({key}, true);
  flush_if_due_locked();
  return removed;
}

}  // namespace nurvex::coding::store
