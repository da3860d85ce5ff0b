// Export and import of one agent's memories.
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/hash.hpp"
#include "common/python.hpp"
#include "common/time.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "nurvex/memory_store/item_tables.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"
#include "nurvex/memory_store/records.hpp"
#include "nurvex/memory_store/sqlite_db.hpp"
#include "nurvex/memory_store/vector_cache.hpp"

namespace nurvex::memory_store {

namespace {

// Only export_memories writes this into an export's "version" key; an import reads nothing but the
// "memories" list.
constexpr const char* EXPORT_VERSION = "1.0";

// Every refused import answers in this shape, with status "ERROR" and the reason; a successful one
// answers with status "OK".
Json import_error(const std::string& message) {
  Json result = Json::object();
  result["status"] = "ERROR";
  result["error"] = message;
  return result;
}

// The records to import, checked whole before anything is written; an error text otherwise.
struct PreparedImport {
  std::vector<Json> records;
  std::string error;
};

// Checks every entry before anything is written and stops at the first bad one, naming its index,
// e.g. "memories[2]: id must be a non-empty text". In append mode any given id is ignored and each
// entry gets a fresh uuid4; in merge and replace a given id is kept, and an entry without one
// still gets a fresh id.
PreparedImport prepare_import(const Json& export_data, std::string_view merge_mode) {
  PreparedImport prepared;
  const Json* memories = common::find_key(export_data, "memories");
  if (memories == nullptr || !memories->is_array()) {
    prepared.error = "export data must be an object with a \"memories\" list";
    return prepared;
  }
  const bool keeps_ids = merge_mode != "append";
  // Holds only kept ids, so a second entry with the same id is refused before any write.
  std::set<std::string> seen_ids;
  for (std::size_t i = 0; i < memories->size(); ++i) {
    const Json& entry = (*memories)[i];
    const std::string where = "memories[" + std::to_string(i) + "]";
    if (!entry.is_object()) {
      prepared.error = where + " must be an object";
      return prepared;
    }
    // The id used in append mode, or when the entry gives none.
    std::string id = common::uuid4();
    if (const Json* given = common::find_key(entry, "id"); keeps_ids && given != nullptr) {
      if (!given->is_string() || given->get_ref<const std::string&>().empty()) {
        prepared.error = where + ": id must be a non-empty text";
        return prepared;
      }
      id = given->get<std::string>();
      if (!seen_ids.insert(id).second) {
        prepared.error = where + ": id " + common::quote_text(id) + " appears more than once";
        return prepared;
      }
    }
    // Both a missing and an empty created_at become the current local time; a non-text value is
    // refused.
    std::string created_at = common::now_local_iso();
    if (const Json* given = common::find_key(entry, "created_at"); given != nullptr) {
      if (!given->is_string()) {
        prepared.error = where + ": created_at must be a text";
        return prepared;
      }
      if (!given->get_ref<const std::string&>().empty()) created_at = given->get<std::string>();
    }
    // make_memory_record throws on a field of the wrong type and check_tool_values on a bad
    // memory_type or importance; either error is prefixed with the entry's position.
    try {
      prepared.records.push_back(make_memory_record(memory_fields_from_json(entry),
                                                    std::move(id), std::move(created_at)));
      // What add_memory refuses would be stored where no folder lists or counts it, or read
      // back as another value.
      check_tool_values(prepared.records.back());
    } catch (const InvalidInputError& e) {
      prepared.error = where + ": " + e.what();
      return prepared;
    }
  }
  return prepared;
}

// True when this agent already stores a memory with this id; the first row is enough, so the query
// is stepped once.
bool agent_holds(Database& db, std::string_view agent_id, const std::string& id) {
  auto query = db.prepare("SELECT 1 FROM memories WHERE agent_id = ? AND id = ?");
  query.bind(1, agent_id).bind(2, id);
  return query.step();
}

}  // namespace

// Returns one slot per record, in the same order, left empty when there is no embedding client,
// when the record is skipped as held, when it has no text, or when its embedding fails. The
// store's lock is held only while the database is read, never during the remote call.
std::vector<embedding::Vector> LocalMemoryStore::embed_records(std::string_view agent_id,
                                                               const std::vector<Json>& records,
                                                               bool skip_held) {
  std::vector<embedding::Vector> vectors(records.size());
  if (!embedding_client_) return vectors;
  std::vector<std::size_t> positions;
  std::vector<std::string> texts;
  {
    // Memories the agent holds already are skipped by a merge: no need to embed them.
    std::unique_lock guard(mutex_, std::defer_lock);
    std::optional<ReadTransaction> snapshot;
    // Only a merge reads the database here, so only then are the lock and a read snapshot taken.
    if (skip_held) {
      guard.lock();
      snapshot.emplace(*db_);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
      // Every prepared record has a text id, since prepare_import always sets one.
      if (skip_held && agent_holds(*db_, agent_id, records[i]["id"].get<std::string>())) continue;
      if (auto text = embedding_text(records[i])) {
        positions.push_back(i);
        texts.push_back(std::move(*text));
      }
    }
  }
  // Nothing to embed: the service is not called.
  if (texts.empty()) return vectors;
  const auto results = embedding_client_->embed_batch_checked(texts);
  // Bounded by both sizes, so a shorter results list leaves the remaining slots empty.
  for (std::size_t k = 0; k < results.size() && k < positions.size(); ++k) {
    if (results[k].ok) vectors[positions[k]] = results[k].vector;
  }
  return vectors;
}

// Runs under the store's lock in one read transaction, so the list is one consistent state; rows
// come in seq order and each stored record text is parsed back into JSON.
Json LocalMemoryStore::export_memories(std::string_view agent_id) {
  std::lock_guard guard(mutex_);
  ReadTransaction snapshot(*db_);
  Json memories = Json::array();
  auto query = db_->prepare("SELECT record FROM memories WHERE agent_id = ? ORDER BY seq");
  query.bind(1, agent_id);
  while (query.step()) memories.push_back(common::parse_json(query.column_view(0)));
  Json data = Json::object();
  data["agent_id"] = std::string(agent_id);
  data["exported_at"] = common::now_local_iso();
  data["version"] = EXPORT_VERSION;
  data["count"] = memories.size();
  data["memories"] = std::move(memories);
  return data;
}

Json LocalMemoryStore::import_memories(std::string_view agent_id, const Json& export_data,
                                       std::string_view merge_mode) {
  // The mode is checked before any validation or embedding.
  if (merge_mode != "append" && merge_mode != "merge" && merge_mode != "replace") {
    return import_error("Unknown merge mode: " + common::quote_text(merge_mode) +
                        " (use append, merge or replace)");
  }
  PreparedImport prepared = prepare_import(export_data, merge_mode);
  if (!prepared.error.empty()) return import_error(prepared.error);

  // Embedded before the write lock is taken (the service may be slow), then stored with the
  // memories in one transaction: an import is stored whole or not at all, so an error answer
  // leaves nothing of it and a retry stores it once. A memory whose embedding fails now is
  // embedded by a later hybrid search.
  const std::vector<embedding::Vector> vectors =
      embed_records(agent_id, prepared.records, merge_mode == "merge");

  std::int64_t skipped = 0;
  std::vector<std::pair<std::int64_t, embedding::Vector>> stored_vectors;
  std::int64_t total = 0;
  {
    std::lock_guard guard(mutex_);
    WriteTransaction transaction(*db_);
    ensure_agent(*db_, agent_id);
    // Old memories are deleted inside the same transaction, so a failure later in the loop leaves
    // them in place.
    if (merge_mode == "replace") delete_agent_memories(*db_, agent_id);
    for (std::size_t i = 0; i < prepared.records.size(); ++i) {
      Json& record = prepared.records[i];
      const std::string id = record["id"].get<std::string>();
      // Checked again under the write lock, because the lock embed_records held has since been
      // released and the agent's memories may have changed.
      if (merge_mode == "merge" && agent_holds(*db_, agent_id, id)) {
        ++skipped;
        continue;
      }
      // The id, folder and time are copied out before the record is moved into the item; the
      // record is not read after this.
      NewItem item{.id = id,
                   .folder = record["memory_type"].get<std::string>(),
                   .created_at = record["created_at"].get<std::string>(),
                   .record = std::move(record)};
      const std::int64_t seq = insert_item(*db_, ItemTable::Memories, agent_id, item);
      // A vector is stored only when one was computed, and it is cached only when store_vector
      // reports it stored.
      if (vectors[i] && store_vector(*db_, seq, vectors[i]->tolist())) {
        stored_vectors.emplace_back(seq, vectors[i]);
      }
    }
    // Counted inside the transaction, so the total includes this import.
    total = count_items(*db_, ItemTable::Memories, agent_id);
    transaction.commit();
    // The cache is touched only after the commit succeeds; replace drops the agent's whole cache
    // because its old memories are gone.
    if (merge_mode == "replace") {
      vector_cache_->forget(agent_id);
    } else {
      for (const auto& [seq, vector] : stored_vectors) vector_cache_->stored(agent_id, seq, vector);
    }
  }

  Json result = Json::object();
  result["status"] = "OK";
  result["merge_mode"] = std::string(merge_mode);
  // E.g. a merge of 5 records of which 2 are already held answers imported 3, skipped 2.
  result["imported"] = static_cast<std::int64_t>(prepared.records.size()) - skipped;
  result["skipped"] = skipped;
  result["total"] = total;
  return result;
}

}  // namespace nurvex::memory_store
