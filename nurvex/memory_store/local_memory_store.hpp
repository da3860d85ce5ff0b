#pragma once
// LocalMemoryStore: each agent's conversation memories, documents, checkpoints and activity
// logs under one data root, in one SQLite database (WAL, busy timeout, foreign keys, FTS5).
//
// Records are nlohmann::ordered_json objects with fixed key orders:
//   memory      "id", "content", "lossless_restatement", "memory_type", "keywords", "persons",
//               "entities", "topic", "importance", "metadata", "created_at"
//               (search hits add "score"; hybrid hits also "hybrid_score", "semantic_score",
//               "keyword_score")
//   document    "id", "filename", "content", "content_type", "size_bytes", "created_at",
//               "metadata"
//   checkpoint  "id", "name", "checkpoint_type", "description", "metadata", "created_at"
//   log entry   "id", "created_at", "action", "details"
// Ids are random UUID texts; times are local ISO-8601 texts (common/time.hpp).
//
// Folders: a memory's folder is its memory type ("episodic", "semantic", "procedural",
// "working", or any other text it was given); a document's is the folder it was added to
// ("knowledge", "references", ...); a checkpoint of type "session" is in "sessions", every other
// type in "snapshots"; a log entry of level "error" is in "errors", every other in "activity".
//
// Finding one item (get_*_by_id, delete_*): the id names the agent's item with exactly that
// id; otherwise, when it has at least MIN_ID_PREFIX characters, the items whose id begins with
// it; documents are also found by the key of their file name (file_name_key). An empty id, or a
// shorter prefix, names nothing, and so does a prefix or file name key that several items
// share: an item is read or deleted only by an id that names it alone (ids_sharing_prefix tells
// which items the first MIN_ID_PREFIX characters of their id do not name alone).
//
// Keyword search runs on FTS5 over a memory's content, restatement, keywords, persons, entities
// and topic (keyword_query.hpp): any memory that holds one of the query's content words (stop
// words such as "the" or "what" do not count) is a hit, best relevance (bm25 over the agent's own
// memories, keyword_scores.hpp: what other agents store changes no score) first, the newest first
// among equal scores; a query without a content word finds nothing.
//
// With vectors enabled, each memory's text (its restatement, else its content) is embedded
// through the embedding client when it is added; a failed embedding is not stored, and the
// memory is embedded again by the next hybrid search whose query embedding succeeds. A stored
// vector of another size than the service's answers (another model) is never compared with a
// query, and is embedded again the same way once the service has answered.
//
// Limits and offsets: a limit or top_k of 0 or less gives an empty list; a negative offset
// counts as 0. Lists are newest first (the order in which items were stored).
//
// Thread safety: one instance may be used from several threads (one lock per instance around
// its connection); several instances and several processes may share one data root, SQLite's
// locking keeps every write. Embedding calls run outside the lock.
//
// Every public operation is virtual so that tests of its callers can stand in a recording
// double; SQLite failures throw IoError (CorruptFileError for a damaged database file), bad
// arguments InvalidInputError.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace nurvex::embedding {
class PlainVector;
class RemoteEmbeddingClient;
}

namespace nurvex::memory_store {

using Json = common::Json;

inline constexpr const char* DEFAULT_ROOT_PATH = "./.nurvex_data";
// The database file and the embedding cache directory inside the data root.
inline constexpr const char* DATABASE_FILE_NAME = "memory_store.db";
inline constexpr const char* EMBEDDING_CACHE_DIR = ".embedding_cache";
inline constexpr int DEFAULT_TOP_K = 5;
inline constexpr int DEFAULT_LIST_LIMIT = 50;
inline constexpr std::size_t MIN_ID_PREFIX = 8;  // characters (code points)
// How long a call waits for another connection's write lock before it fails.
inline constexpr int BUSY_TIMEOUT_MS = 30000;

// The folders that the conversation folder view shows and counts.
inline constexpr std::array<const char*, 4> MEMORY_TYPES = {"episodic", "semantic", "procedural",
                                                            "working"};
inline constexpr std::array<const char*, 2> DOCUMENT_FOLDERS = {"knowledge", "references"};
inline constexpr std::array<const char*, 2> CHECKPOINT_FOLDERS = {"snapshots", "sessions"};
inline constexpr std::array<const char*, 2> LOG_FOLDERS = {"activity", "errors"};

// The fields of a new memory, each optional: a null (left out) field takes its default.
// Wrong types throw InvalidInputError: texts must be strings, lists arrays of strings,
// importance a number, metadata an object. Metadata values are kept as given.
struct MemoryFields {
  Json content{};               // text, default ""
  Json lossless_restatement{};  // text, default ""
  Json memory_type{};           // text, default "semantic"
  Json keywords{};              // list, default []
  Json persons{};               // list, default []
  Json entities{};              // list, default []
  Json topic{};                 // text, default ""
  Json importance{};            // number, default 0.5
  Json metadata{};              // object, default {}
};

// Throws the InvalidInputError that add_memory would throw for these fields; stores nothing.
void check_memory_fields(const MemoryFields& fields);

struct DocumentFields {
  std::string filename{};
  std::string content{};
  std::string folder = "knowledge";
  Json metadata{};  // object; null means {}
  std::string content_type = "markdown";
};

struct CheckpointFields {
  std::string name{};
  std::string checkpoint_type = "snapshot";  // "session" files it under "sessions"
  std::string description{};
  Json metadata{};  // object; null means {}
};

// The four kinds of item, for the operations that serve all of them alike.
enum class ItemKind { Memory, Document, Checkpoint, Log };

struct ListMemoriesOptions {
  std::optional<std::string> memory_type{};  // none: every type
  int limit = DEFAULT_LIST_LIMIT;
  int offset = 0;
};

// The item id that a virtual file name stands for: the text after its last "_", cut before
// the first "." ("2024-05-01T10-20-30_0123abcd.json" -> "0123abcd", "notes.md" -> "notes").
// Documents are found by this key of their file name.
std::string file_name_key(std::string_view file_name);

// The folder of a checkpoint type: "sessions" for "session", else "snapshots".
std::string checkpoint_folder(std::string_view checkpoint_type);

class Database;
class VectorCache;

class LocalMemoryStore {
 public:
  // Creates the data root and the database when absent. The embedding client serves only
  // with enable_vectors (a client given without it is not kept); with enable_vectors and no
  // client given, the process-wide embedding client is used, with its cache in
  // root_path/.embedding_cache (when it is the first to ask for it).
  explicit LocalMemoryStore(
      std::string root_path = DEFAULT_ROOT_PATH, bool enable_vectors = false,
      std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client = nullptr);
  virtual ~LocalMemoryStore();
  LocalMemoryStore(const LocalMemoryStore&) = delete;
  LocalMemoryStore& operator=(const LocalMemoryStore&) = delete;

  // The root as given.
  const std::string& root_path() const { return root_path_; }
  bool enable_vectors() const { return enable_vectors_; }
  const std::filesystem::path& database_path() const { return database_path_; }
  // Null when vectors are off.
  const std::shared_ptr<embedding::RemoteEmbeddingClient>& embedding_client() const {
    return embedding_client_;
  }

  // --- Agents and activity -------------------------------------------------------------------
  // Registers the agent when it is new. Adding any item registers its agent too.
  virtual void _ensure_agent(std::string_view agent_id);
  // Records one activity entry and gives its id. action becomes the entry's "action"; the
  // other values go into its "details" ({"category", "resource_type", "resource_id", "actor",
  // "source", "level"}). Level "error" files it under "errors", any other under "activity".
  virtual std::string _log_activity(std::string_view agent_id, std::string_view category,
                                    std::string_view action, std::string_view resource_type = "",
                                    std::string_view resource_id = "",
                                    std::string_view actor = "system",
                                    std::string_view source = "system",
                                    std::string_view level = "info");
  // Every agent id, in the order the agents were first seen.
  virtual Json list_agents();

  // --- Memories ------------------------------------------------------------------------------
  // Stores a new memory and gives its id.
  virtual std::string add_memory(std::string_view agent_id, const MemoryFields& fields = {});
  // Stores new memories, with their vectors, in one transaction and gives their ids in order:
  // after an error (thrown, a refused field included) none of them is stored.
  virtual std::vector<std::string> add_memories(std::string_view agent_id,
                                                const std::vector<MemoryFields>& memories);
  // Keyword hits (memory records with "score"), best first, at most top_k.
  virtual Json search_memory(std::string_view agent_id, std::string_view query,
                             int top_k = DEFAULT_TOP_K);
  // Hits scored SEMANTIC_WEIGHT * cosine + KEYWORD_WEIGHT * keyword score (scaled by the best
  // one), with "score", "hybrid_score", "semantic_score" and "keyword_score". When no vector can
  // be used (vectors off, the query embedding failed, no memory has a vector) it gives the
  // keyword hits of search_memory, which carry "score" alone.
  virtual Json hybrid_search_memory(std::string_view agent_id, std::string_view query,
                                    int top_k = DEFAULT_TOP_K);
  // Every memory of the agent scored as the conversation vector store's hybrid_search scores
  // the memories it is given: semantic_weight * cosine (a negative one counts as 0) +
  // keyword_weight * keyword score scaled by the best one, with "score", "hybrid_score",
  // "semantic_score" and "keyword_score"; memories scoring 0 are left out, the newest first
  // among equal scores. Without a query vector (vectors off, a blank query, the embedding
  // failed) every semantic score is 0. Costs what the keyword hits and the agent's vectors
  // cost, not what reading every memory would.
  virtual Json weighted_search_memory(std::string_view agent_id, std::string_view query, int top_k,
                                      double semantic_weight, double keyword_weight);
  // {"enabled", "agent_id", "total_memories", "embedded_memories", "dimension"} (dimension:
  // the embedding client's, null when vectors are off).
  virtual Json get_vector_stats(std::string_view agent_id);
  virtual Json list_memories(std::string_view agent_id, const ListMemoriesOptions& options = {});
  // The record, or null.
  virtual Json get_memory_by_id(std::string_view agent_id, std::string_view id);
  virtual bool delete_memory(std::string_view agent_id, std::string_view id);
  // Memories of one type.
  virtual std::int64_t count_memories(std::string_view agent_id, std::string_view memory_type);

  // --- Documents -----------------------------------------------------------------------------
  // "size_bytes" is the content's length in UTF-8 bytes.
  virtual std::string add_document(std::string_view agent_id, const DocumentFields& fields);
  virtual Json list_documents(std::string_view agent_id, std::string_view folder,
                              int limit = DEFAULT_LIST_LIMIT);
  virtual Json get_document_by_id(std::string_view agent_id, std::string_view id);
  virtual bool delete_document(std::string_view agent_id, std::string_view id);
  virtual std::int64_t count_documents(std::string_view agent_id, std::string_view folder);

  // --- Checkpoints ---------------------------------------------------------------------------
  virtual std::string create_checkpoint(std::string_view agent_id,
                                        const CheckpointFields& fields);
  virtual Json list_checkpoints(std::string_view agent_id, std::string_view folder,
                                int limit = DEFAULT_LIST_LIMIT);
  virtual Json get_checkpoint_by_id(std::string_view agent_id, std::string_view id);
  virtual bool delete_checkpoint(std::string_view agent_id, std::string_view id);
  virtual std::int64_t count_checkpoints(std::string_view agent_id, std::string_view folder);

  // --- Activity logs -------------------------------------------------------------------------
  virtual Json list_logs(std::string_view agent_id, std::string_view folder,
                         int limit = DEFAULT_LIST_LIMIT);
  virtual Json get_log_by_id(std::string_view agent_id, std::string_view id);
  virtual bool delete_log(std::string_view agent_id, std::string_view id);
  virtual std::int64_t count_logs(std::string_view agent_id, std::string_view folder);

  // Of the given ids, those whose first MIN_ID_PREFIX characters begin the id of another of the
  // agent's items of that kind too, in the given order: get_*_by_id of that prefix would find
  // another item or none. An id of MIN_ID_PREFIX characters or fewer is its own prefix, found
  // exactly, and is never among them.
  virtual std::vector<std::string> ids_sharing_prefix(ItemKind kind, std::string_view agent_id,
                                                      const std::vector<std::string>& ids);

  // --- Reports, export and import ------------------------------------------------------------
  // {"agent_id", "memories": {"total", "episodic", "semantic", "procedural", "working", then any
  // other type in name order}, "documents": n, "checkpoints": n, "logs": n}.
  virtual Json get_agent_stats(std::string_view agent_id);
  // {"agent_id", "exported_at", "version": "1.0", "count", "memories": [records, oldest first]}.
  virtual Json export_memories(std::string_view agent_id);
  // Imports the "memories" of export data, with their vectors, in one transaction: after an
  // error (thrown) nothing of it is stored. merge_mode "append" adds every
  // record as a new memory (new id); "merge" adds the records whose id the agent does not hold
  // yet, keeping their ids, and skips the others; "replace" deletes the agent's memories first
  // and keeps the records' ids. A record's "created_at" is kept. Gives {"status": "OK",
  // "merge_mode", "imported", "skipped", "total"} or, for bad data or an unknown mode,
  // {"status": "ERROR", "error": text} with nothing changed. A record's fields are checked as
  // add_memory checks them, and so are the values that the add_memory tool refuses
  // (check_tool_values in records.hpp): one of MEMORY_TYPES, an importance from 0 to 1.
  virtual Json import_memories(std::string_view agent_id, const Json& export_data,
                               std::string_view merge_mode = "append");

 private:
  std::vector<std::string> store_memories(std::string_view agent_id,
                                          const std::vector<MemoryFields>& memories);
  // Embeds the texts (of the agent's memories with these ordering numbers) and stores the
  // vectors that the service gave; failed ones stay missing. Takes the lock itself.
  void embed_and_store(std::string_view agent_id, const std::vector<std::int64_t>& seqs,
                       const std::vector<std::string>& texts);
  // The vectors of the records' texts, by position; none where a record has no text, the
  // service gave none, or (skip_held) the agent holds the record's id already. Takes the lock
  // itself, only to look up held ids.
  std::vector<std::shared_ptr<const embedding::PlainVector>> embed_records(
      std::string_view agent_id, const std::vector<Json>& records, bool skip_held);
  // Embeds the agent's memories that have no vector yet, or one of another size than the
  // service's answers (when it has answered). Takes the lock itself.
  void embed_missing(std::string_view agent_id);
  // The query's vector; none with vectors off, for a blank query or when the service failed.
  std::shared_ptr<const embedding::PlainVector> embed_query(std::string_view query);

  std::string root_path_;
  bool enable_vectors_;
  std::filesystem::path database_path_;
  std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<VectorCache> vector_cache_;  // guarded by mutex_
  std::mutex mutex_;
};

}  // namespace nurvex::memory_store
