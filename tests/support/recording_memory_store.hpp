/*
 * Wraps the local store so a test can both watch and steer each call. Every override first notes
 * its operation name and arguments as one JSON array in `calls`. It then returns the scripted
 * answer for that name if `answers` has one, and otherwise forwards to the same LocalMemoryStore
 * method. A scripted answer replaces the real result entirely, so the underlying store is never
 * touched for that operation. Tests set `answers` and `fail_on` before calls begin and read
 * `calls` after they finish; only appending to `calls` is locked.
 */
#pragma once
// A conversation memory store that notes every call of its callers and answers either from a
// script or, when nothing is scripted for an operation, from the real store underneath.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"

namespace nurvex::tests::support {

using memory_store::CheckpointFields;
using memory_store::DocumentFields;
using memory_store::Json;
using memory_store::ListMemoriesOptions;
using memory_store::LocalMemoryStore;
using memory_store::MemoryFields;

class RecordingMemoryStore : public LocalMemoryStore {
 public:
  // Only turns the path into the string form that LocalMemoryStore's constructor takes.
  explicit RecordingMemoryStore(const std::filesystem::path& root) : LocalMemoryStore(root.string()) {}

  // Each call as ["operation", arguments...].
  std::vector<Json> calls;
  // Scripted answers by operation name.
  std::map<std::string, Json> answers;
  // An operation that throws instead of answering.
  std::string fail_on;

  // The calls of one operation.
  std::vector<Json> calls_of(std::string_view op) const {
    // Copies, in call order, every noted call whose first element equals `op`; an operation never
    // called gives an empty vector. It reads `calls` without the lock, so it belongs after all
    // calling threads are done.
    std::vector<Json> found;
    for (const Json& call : calls) {
      if (call[0] == op) found.push_back(call);
    }
    return found;
  }

  // Has no scripted answer: it is always noted and always forwarded, though `fail_on` can still
  // make it throw.
  void _ensure_agent(std::string_view agent_id) override {
    note({"_ensure_agent", agent_id});
    LocalMemoryStore::_ensure_agent(agent_id);
  }
  std::string _log_activity(std::string_view agent_id, std::string_view category,
                            std::string_view action, std::string_view resource_type = "",
                            std::string_view resource_id = "", std::string_view actor = "system",
                            std::string_view source = "system",
                            std::string_view level = "info") override {
    // These defaults apply only when the call goes through a RecordingMemoryStore; a call through
    // a LocalMemoryStore reference takes that class's defaults, which are what get noted.
    note({"_log_activity", agent_id, category, action, resource_type, resource_id, actor, source,
          level});
    // The scripted answer is converted to this method's return type, so here it must hold a JSON
    // string; each override does the same with its own type (bool for deletes, std::int64_t for
    // counts, string lists for add_memories and ids_sharing_prefix).
    if (auto answer = scripted("_log_activity")) return answer->get<std::string>();
    return LocalMemoryStore::_log_activity(agent_id, category, action, resource_type,
                                           resource_id, actor, source, level);
  }
  Json list_agents() override {
    note({"list_agents"});
    if (auto answer = scripted("list_agents")) return *answer;
    return LocalMemoryStore::list_agents();
  }

  // Copies all nine MemoryFields members into one JSON object under their own names, so a test can
  // compare what a caller passed against a single JSON literal; add_memory and add_memories both
  // use it.
  static Json fields_of(const MemoryFields& fields) {
    Json noted = Json::object();
    noted["content"] = fields.content;
    noted["lossless_restatement"] = fields.lossless_restatement;
    noted["memory_type"] = fields.memory_type;
    noted["keywords"] = fields.keywords;
    noted["persons"] = fields.persons;
    noted["entities"] = fields.entities;
    noted["topic"] = fields.topic;
    noted["importance"] = fields.importance;
    noted["metadata"] = fields.metadata;
    return noted;
  }
  std::string add_memory(std::string_view agent_id, const MemoryFields& fields = {}) override {
    note({"add_memory", agent_id, fields_of(fields)});
    if (auto answer = scripted("add_memory")) return answer->get<std::string>();
    return LocalMemoryStore::add_memory(agent_id, fields);
  }
  // Noted as ["add_memories", agent, [fields of each memory]].
  std::vector<std::string> add_memories(std::string_view agent_id,
                                        const std::vector<MemoryFields>& memories) override {
    // An empty batch is still noted, with an empty array, and still answered or forwarded.
    Json noted = Json::array();
    for (const MemoryFields& fields : memories) noted.push_back(fields_of(fields));
    note({"add_memories", agent_id, noted});
    if (auto answer = scripted("add_memories")) return answer->get<std::vector<std::string>>();
    return LocalMemoryStore::add_memories(agent_id, memories);
  }
  Json search_memory(std::string_view agent_id, std::string_view query,
                     int top_k = memory_store::DEFAULT_TOP_K) override {
    // Records the top_k actually received, so a caller that relied on the default shows
    // DEFAULT_TOP_K's value.
    note({"search_memory", agent_id, query, top_k});
    if (auto answer = scripted("search_memory")) return *answer;
    return LocalMemoryStore::search_memory(agent_id, query, top_k);
  }
  Json weighted_search_memory(std::string_view agent_id, std::string_view query, int top_k,
                              double semantic_weight, double keyword_weight) override {
    note({"weighted_search_memory", agent_id, query, top_k, semantic_weight, keyword_weight});
    if (auto answer = scripted("weighted_search_memory")) return *answer;
    return LocalMemoryStore::weighted_search_memory(agent_id, query, top_k, semantic_weight,
                                                    keyword_weight);
  }
  Json list_memories(std::string_view agent_id, const ListMemoriesOptions& options = {}) override {
    // A missing memory_type is noted as JSON null, so the note always has four elements after the
    // name: agent, type, limit, offset.
    note({"list_memories", agent_id,
          options.memory_type ? Json(*options.memory_type) : Json(nullptr), options.limit,
          options.offset});
    if (auto answer = scripted("list_memories")) return *answer;
    return LocalMemoryStore::list_memories(agent_id, options);
  }
  Json get_memory_by_id(std::string_view agent_id, std::string_view id) override {
    note({"get_memory_by_id", agent_id, id});
    if (auto answer = scripted("get_memory_by_id")) return *answer;
    return LocalMemoryStore::get_memory_by_id(agent_id, id);
  }
  bool delete_memory(std::string_view agent_id, std::string_view id) override {
    note({"delete_memory", agent_id, id});
    if (auto answer = scripted("delete_memory")) return answer->get<bool>();
    return LocalMemoryStore::delete_memory(agent_id, id);
  }
  // A scripted number, for example 3, is returned in place of the real count.
  std::int64_t count_memories(std::string_view agent_id, std::string_view folder) override {
    note({"count_memories", agent_id, folder});
    if (auto answer = scripted("count_memories")) return answer->get<std::int64_t>();
    return LocalMemoryStore::count_memories(agent_id, folder);
  }

  std::string add_document(std::string_view agent_id, const DocumentFields& fields) override {
    // Only these five DocumentFields members are noted, so a test sees nothing of any other member
    // the caller set.
    note({"add_document", agent_id,
          Json{{"filename", fields.filename},
               {"content", fields.content},
               {"folder", fields.folder},
               {"metadata", fields.metadata},
               {"content_type", fields.content_type}}});
    if (auto answer = scripted("add_document")) return answer->get<std::string>();
    return LocalMemoryStore::add_document(agent_id, fields);
  }
  Json list_documents(std::string_view agent_id, std::string_view folder,
                 int limit = memory_store::DEFAULT_LIST_LIMIT) override {
    note({"list_documents", agent_id, folder, limit});
    if (auto answer = scripted("list_documents")) return *answer;
    return LocalMemoryStore::list_documents(agent_id, folder, limit);
  }
  Json get_document_by_id(std::string_view agent_id, std::string_view id) override {
    note({"get_document_by_id", agent_id, id});
    if (auto answer = scripted("get_document_by_id")) return *answer;
    return LocalMemoryStore::get_document_by_id(agent_id, id);
  }
  bool delete_document(std::string_view agent_id, std::string_view id) override {
    note({"delete_document", agent_id, id});
    if (auto answer = scripted("delete_document")) return answer->get<bool>();
    return LocalMemoryStore::delete_document(agent_id, id);
  }
  std::int64_t count_documents(std::string_view agent_id, std::string_view folder) override {
    note({"count_documents", agent_id, folder});
    if (auto answer = scripted("count_documents")) return answer->get<std::int64_t>();
    return LocalMemoryStore::count_documents(agent_id, folder);
  }

  std::string create_checkpoint(std::string_view agent_id,
                                const CheckpointFields& fields) override {
    // Notes four CheckpointFields members under their own names, in the same way as add_document.
    note({"create_checkpoint", agent_id,
          Json{{"name", fields.name},
               {"checkpoint_type", fields.checkpoint_type},
               {"description", fields.description},
               {"metadata", fields.metadata}}});
    if (auto answer = scripted("create_checkpoint")) return answer->get<std::string>();
    return LocalMemoryStore::create_checkpoint(agent_id, fields);
  }
  Json list_checkpoints(std::string_view agent_id, std::string_view folder,
                 int limit = memory_store::DEFAULT_LIST_LIMIT) override {
    note({"list_checkpoints", agent_id, folder, limit});
    if (auto answer = scripted("list_checkpoints")) return *answer;
    return LocalMemoryStore::list_checkpoints(agent_id, folder, limit);
  }
  Json get_checkpoint_by_id(std::string_view agent_id, std::string_view id) override {
    note({"get_checkpoint_by_id", agent_id, id});
    if (auto answer = scripted("get_checkpoint_by_id")) return *answer;
    return LocalMemoryStore::get_checkpoint_by_id(agent_id, id);
  }
  bool delete_checkpoint(std::string_view agent_id, std::string_view id) override {
    note({"delete_checkpoint", agent_id, id});
    if (auto answer = scripted("delete_checkpoint")) return answer->get<bool>();
    return LocalMemoryStore::delete_checkpoint(agent_id, id);
  }
  std::int64_t count_checkpoints(std::string_view agent_id, std::string_view folder) override {
    note({"count_checkpoints", agent_id, folder});
    if (auto answer = scripted("count_checkpoints")) return answer->get<std::int64_t>();
    return LocalMemoryStore::count_checkpoints(agent_id, folder);
  }

  Json list_logs(std::string_view agent_id, std::string_view folder,
                 int limit = memory_store::DEFAULT_LIST_LIMIT) override {
    note({"list_logs", agent_id, folder, limit});
    if (auto answer = scripted("list_logs")) return *answer;
    return LocalMemoryStore::list_logs(agent_id, folder, limit);
  }
  Json get_log_by_id(std::string_view agent_id, std::string_view id) override {
    note({"get_log_by_id", agent_id, id});
    if (auto answer = scripted("get_log_by_id")) return *answer;
    return LocalMemoryStore::get_log_by_id(agent_id, id);
  }
  bool delete_log(std::string_view agent_id, std::string_view id) override {
    note({"delete_log", agent_id, id});
    if (auto answer = scripted("delete_log")) return answer->get<bool>();
    return LocalMemoryStore::delete_log(agent_id, id);
  }
  std::int64_t count_logs(std::string_view agent_id, std::string_view folder) override {
    note({"count_logs", agent_id, folder});
    if (auto answer = scripted("count_logs")) return answer->get<std::int64_t>();
    return LocalMemoryStore::count_logs(agent_id, folder);
  }

  // Noted as ["ids_sharing_prefix", kind as a number, agent, [ids]].
  std::vector<std::string> ids_sharing_prefix(memory_store::ItemKind kind,
                                              std::string_view agent_id,
                                              const std::vector<std::string>& ids) override {
    // The kind is noted as its underlying number, so a test compares it with static_cast<int> of
    // the enumerator.
    note({"ids_sharing_prefix", static_cast<int>(kind), agent_id, ids});
    if (auto answer = scripted("ids_sharing_prefix"))
      return answer->get<std::vector<std::string>>();
    return LocalMemoryStore::ids_sharing_prefix(kind, agent_id, ids);
  }

  Json get_agent_stats(std::string_view agent_id) override {
    note({"get_agent_stats", agent_id});
    if (auto answer = scripted("get_agent_stats")) return *answer;
    return LocalMemoryStore::get_agent_stats(agent_id);
  }
  Json export_memories(std::string_view agent_id) override {
    note({"export_memories", agent_id});
    if (auto answer = scripted("export_memories")) return *answer;
    return LocalMemoryStore::export_memories(agent_id);
  }
  Json import_memories(std::string_view agent_id, const Json& export_data,
                       std::string_view merge_mode = "append") override {
    // The whole export_data is stored in the note, so a large import makes an equally large entry
    // in `calls`.
    note({"import_memories", agent_id, export_data, merge_mode});
    if (auto answer = scripted("import_memories")) return *answer;
    return LocalMemoryStore::import_memories(agent_id, export_data, merge_mode);
  }

 private:
  // Callers on several threads may note at once; the notes are read once they are done.
  void note(Json call) {
    // The name is read before `call` is moved into the vector, because the moved-from value can no
    // longer be relied on.
    const std::string op = call[0].get<std::string>();
    {
      std::lock_guard guard(calls_mutex_);
      calls.push_back(std::move(call));
    }
    // The throw comes after the call is stored and the lock is released, so the failing call still
    // appears in `calls`. An empty `fail_on` matches nothing, because every noted name is
    // non-empty.
    if (op == fail_on) throw Error("memory store failed in " + op);
  }
  std::optional<Json> scripted(const std::string& op) const {
    // Looks up the exact operation name and returns a copy, so one scripted answer serves every
    // later call of that operation and stays in `answers`. The map is read without the lock.
    const auto found = answers.find(op);
    if (found == answers.end()) return std::nullopt;
    return found->second;
  }

  // Guards only the pushes onto `calls`; reads of `calls`, `answers` and `fail_on` take no lock.
  std::mutex calls_mutex_;
};

}  // namespace nurvex::tests::support
