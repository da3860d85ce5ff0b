#pragma once
// The JSON store of the coding half, under one coding root:
//   config.json                 store configuration, written once
//   chunks.json                 chunk registry shared by every agent (hash_id -> chunk)
//   index/global_index.json     symbol index shared by every agent (symbol -> paths)
//   agents/<safe agent id>/     file_contexts.json, coding_sessions.json, settings.json
//   .write.lock                 the root's write lock (see below)
//
// Several stores share a root: threads of one process with stores of their own, and other
// processes (`nurvex serve` answering while `nurvex index` indexes the same project).
//
// Thread safety: each public operation takes the store's one lock (a plain mutex) once; the
// private helpers named *_locked run under it and never take it themselves (REQUIRES says so),
// and a public operation never calls another public one. New operations follow the same shape:
//
//   common::MutexLock guard(lock_);
//   ... reads through the load_*_locked helpers ...
//   const auto write = write_lock_locked();   // before the first change
//   ... changes through the modify_*_locked helpers ...
//   flush_if_due_locked();                    // last
//
// The large files are read through a mirror and changed through a journal beside them
// (common/journaled_files.hpp; the README lists the files): an agent's file contexts
// (record_table.hpp) and the chunk registry (registry_table.hpp) are opened by mapping their
// mirrors instead of parsing every record, and the symbol index (symbol_index_table.hpp) is read
// only when a reader asks for it (its mirror only says which version of the file is valid). A
// change appends to the file's journal instead of rewriting the file, until the journal has
// grown to a share of the file; the whole list of records is made as one JSON value only for the
// operations that read it whole.
//
// Sharing a root: every load-change-save of a file runs under the root's write lock (flock on
// .write.lock), and every file's content kept in memory (the symbol index, the chunk registry,
// agent files) is checked against the file on disk before use and read again when another
// writer replaced it, so no writer loses another's changes. Readers take no write lock: files
// are replaced whole (temporary file + rename) and journals only appended to. A chunks.json or
// global_index.json that is damaged reads as empty, as before, but is kept beside itself under
// a "corrupt" name (with a warning naming both) before a write replaces it. Opening a store
// removes the temporary files of writers that died before finishing a write.
//
// Write batches (common/write_batch.hpp): inside one, the store keeps what it changes in memory
// and writes each changed file once per flush (at the batch's interval and when it ends), under
// the write lock for that flush only; a flush takes up what other writers wrote meanwhile by
// making the batch's changes again on the files' new content. Reads through this store see the
// batch's changes. The files after a batch are byte for byte those of the same calls made one by
// one. One batch can span this store, the vector store and the embedding client:
//
//   common::WriteBatch batch({&store, &vector_store, vector_store.embedding_client().get()});
//   for (const auto& file : files) builder.process_file_chunks(agent, file.path, file.chunks);
//   batch.commit();
//
// Outside a batch every call makes its change durable before it returns (in the journal or in
// the file itself).
#include <tsl/ordered_map.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coding/store/file_skeleton.hpp"
#include "coding/store/readable_sources.hpp"
#include "coding/store/record_table.hpp"
#include "coding/store/registry_table.hpp"
#include "coding/store/symbol_index.hpp"
#include "coding/store/symbol_index_table.hpp"
#include "common/file_lock.hpp"
#include "common/held_files.hpp"
#include "common/journaled_files.hpp"
#include "common/json.hpp"
#include "common/root_write_lock.hpp"
#include "common/thread_safety.hpp"
#include "common/write_batch.hpp"

namespace nurvex::coding::store {

using common::Json;

// Day count of the stale-context clean-up when config.json names none.
inline constexpr int STALE_DAYS_THRESHOLD = 30;

// Read-only views of the files' content that no later write changes.
using ChunkRegistrySnapshot = std::shared_ptr<const ChunkRegistry>;
// The chunk registry as a table: its keys, entries read on demand.
using RegistrySnapshot = std::shared_ptr<const RegistryTable>;
using AgentDataSnapshot = std::shared_ptr<const Json>;
// An agent's file contexts as a table: summaries of every record, whole records on demand.
using RecordsSnapshot = std::shared_ptr<const RecordTable>;

class CodingContextStore : public common::BatchWriter {
 public:
  // Makes the root absolute (lexically: "." parts and repeated separators drop, ".." stays),
  // creates the root, agents/, index/, chunks.json ("{}") and config.json when missing, and
  // reads the symbol index; removes temporary files of dead writers in its folders. Throws
  // IoError or CorruptFileError (config.json unreadable, a symbol index that is not UTF-8).
  explicit CodingContextStore(std::string_view root_path = "./.nurvex_coding");

  CodingContextStore(const CodingContextStore&) = delete;
  CodingContextStore& operator=(const CodingContextStore&) = delete;

  const std::filesystem::path& root_path() const { return root_path_; }
  const std::filesystem::path& agents_path() const { return agents_path_; }
  const std::filesystem::path& index_path() const { return index_path_; }
  const std::filesystem::path& chunks_path() const { return chunks_path_; }
  const std::filesystem::path& config_path() const { return config_path_; }
  const std::filesystem::path& global_index_path() const { return global_index_path_; }
  // config.json as read (or written) at construction; any JSON value.
  const Json& config() const { return config_; }
  // Narrows the stored files the store reads to tell freshness (readable_sources.hpp); set once,
  // before the store is used.
  void set_readable_sources(ReadableSources readable) { readable_sources_ = std::move(readable); }

  // --- Chunk registry (chunks.json) ---------------------------------------------------------
  // Missing file, invalid JSON or JSON that is not an object: empty. Bytes that are not UTF-8
  // or an unreadable file throw.
  ChunkRegistry _load_chunks();
  // The same content without a copy.
  ChunkRegistrySnapshot load_chunks_snapshot();
  // The same as a table, which reads no entry before it is asked for.
  RegistrySnapshot load_registry();
  void _save_chunks(const ChunkRegistry& chunks);
  // A copy of the entry under exactly this key, or nullopt.
  std::optional<Json> get_cached_chunk(std::string_view hash_id);
  // Adds the chunk (without "vector") unless its hash_id is registered already; a chunk whose
  // "hash_id" is falsy is ignored without touching the file. A chunk that is cached passes the
  // checks of every stored chunk first (models::check_chunk; InvalidInputError).
  void cache_chunk(const Json& chunk_data);
  // cache_chunk for each chunk of the list in turn, with one read of chunks.json and at most
  // one write, under the lock throughout: the file ends as those calls would leave it.
  void cache_chunks(const Json& chunks);

  // --- Symbol index (index/global_index.json) ------------------------------------------------
  // Missing file, invalid JSON or JSON of another shape than {symbol: [paths]}: empty.
  GlobalIndex _load_global_index();
  // Writes the index as it is now (with a change made without saving).
  void _save_global_index();
  // Replaces the entries of one file (path normalised here) by these symbols, then saves.
  void _update_global_index(std::string_view file_path, const std::vector<std::string>& symbols);
  // Removes the file's path from every symbol, drops emptied symbols, saves when asked; a change
  // not saved is held in memory until the next save, unless another writer changes the file.
  void _remove_from_global_index(std::string_view file_path, bool save = true);
  // A copy of the index.
  GlobalIndex global_index() const;
  // Empties the whole index of the root (every agent's symbols) and saves "{}".
  void clear_global_index();

  // --- Agent files -------------------------------------------------------------------------
  // agents/<safe_agent_id>; the empty id names agents/ itself. Touches nothing. An id whose
  // directory name would be longer than file systems take is an InvalidInputError.
  std::filesystem::path _get_agent_path(std::string_view agent_id) const;
  // Creates the agent directory and each missing store file with its initial content; a file
  // that appeared meanwhile is never overwritten.
  void _ensure_agent(std::string_view agent_id);
  // data_type is "file_contexts" or "coding_sessions" (anything else: InvalidInputError).
  // Returns the stored array of records. Throws CorruptFileError when the file is not JSON,
  // not an array, or holds an element that is not an object.
  Json _load_agent_data(std::string_view agent_id, std::string_view data_type);
  // The same content without a copy, with the same side effects and errors.
  AgentDataSnapshot load_agent_snapshot(std::string_view agent_id, std::string_view data_type);
  // The agent's file contexts as a table, with the same side effects and errors.
  RecordsSnapshot load_records(std::string_view agent_id);
  void _save_agent_data(std::string_view agent_id, std::string_view data_type, const Json& data);
  void _save_agent_data(std::string_view agent_id, std::string_view data_type, Json&& data);

  // --- File contexts ----------------------------------------------------------------------
  // Stores (or updates in place) the FileContext of the file; returns
  // {"file_path": normalised path, "message": "File chunks stored. Count: N"}. Everything is
  // checked before anything is copied or written: chunks that are not a list of dictionaries or
  // not in the forms their readers need (models::check_chunks: InvalidInputError naming the
  // chunk and member), an unusable agent id, a damaged agent file. A caller done with the
  // chunks moves them in.
  Json store_file_chunks(std::string_view agent_id, std::string_view file_path, const Json& chunks,
                         std::string_view language = "auto", std::string_view session_id = "");
  Json store_file_chunks(std::string_view agent_id, std::string_view file_path, Json&& chunks,
                         std::string_view language = "auto", std::string_view session_id = "");
  // The same with the skeleton the caller made of these chunks (make_file_skeleton).
  Json store_file_chunks(std::string_view agent_id, std::string_view file_path, Json&& chunks,
                         FileSkeleton&& skeleton, std::string_view language = "auto",
                         std::string_view session_id = "");
  // Cache-hit result (with freshness and the code flow tree; counts the access) or cache-miss.
  Json retrieve_file_context(std::string_view agent_id, std::string_view file_path);
  // {"total", "items": [{"file_path", "language"}]} for records[offset:offset + limit].
  Json list_code_mems(std::string_view agent_id, long long limit = 50, long long offset = 0);
  // Removes every record of the path and the path from the symbol index.
  bool delete_code_mem(std::string_view agent_id, std::string_view file_path);

  // --- Files written through the coding folder view ------------------------------------------
  // Stores content given by the caller as the agent's cached file at file_path (normalised), or
  // replaces the content of the file context already there; no file at the path is read or
  // written. The record has no chunks, the content's hash and token estimate, and keeps
  // "content", "line_count", "size_bytes", "keywords" (a list) and "content_summary".
  // Returns {"context_id"}.
  Json store_file_context(std::string_view agent_id, std::string_view file_path,
                          std::string_view content, std::string_view language = "auto",
                          std::string_view session_id = "", const Json& keywords = Json::array(),
                          std::string_view content_summary = "");
  // Removes the agent's records with this id (and their paths from the symbol index).
  // Returns {"deleted_count"}.
  Json delete_context(std::string_view agent_id, std::string_view context_id);
  // Overview of the agent's cache without reading source files: {"agent_id", "total_files",
  // "files_written_by_path", "total_chunks", "total_tokens", "total_size_bytes", "languages"
  // (files per language), "total_accesses", "sessions_tracked", "last_accessed_at"}.
  Json get_stats(std::string_view agent_id);

  // --- Sessions and token savings -----------------------------------------------------------
  // action: "store", "retrieve" or "miss" (any other changes no counter, still saves).
  void record_session_activity(std::string_view agent_id, std::string_view session_id,
                               std::string_view action, std::string_view file_path,
                               std::int64_t tokens = 0);
  Json get_token_savings_report(std::string_view agent_id);

  // --- Symbol and import queries ------------------------------------------------------------
  Json find_symbol_references(std::string_view agent_id, std::string_view symbol);
  // Import records {"raw", "module", "type", "line"} of the first stored record of the path.
  Json get_file_imports(std::string_view agent_id, std::string_view file_path);
  // Importer records {"file_path", "import_statement", "line"}, one per stored file at most.
  Json find_importers(std::string_view agent_id, std::string_view module_name);

  // --- Reports ------------------------------------------------------------------------------
  Json get_detailed_cache_stats(std::string_view agent_id);
  Json get_usage_report(std::string_view agent_id);

  // --- Invalidation and clean-up ------------------------------------------------------------
  // {"removed": false, "hash_ids": []} or {"removed": true, "hash_ids", "file_path"}.
  Json invalidate_with_vectors(std::string_view agent_id, std::string_view file_path);
  // {"invalidated", "hash_ids", "files"}.
  Json invalidate_stale(std::string_view agent_id);
  // Drops records not accessed within the day count (argument unless absent or 0, else
  // config.json's "stale_days_threshold", else STALE_DAYS_THRESHOLD).
  Json cleanup_stale_contexts(std::string_view agent_id,
                              std::optional<std::int64_t> days_threshold = std::nullopt);

  // --- Agents -------------------------------------------------------------------------------
  // Names of the directories directly inside agents/, in file-system order.
  std::vector<std::string> list_agents();
  // Removes the agent's directory. The empty id removes only its own store files lying
  // directly in agents/. True when something was removed.
  bool delete_agent_data(std::string_view agent_id);

 // --- Write batches (see above) -----------------------------------------------------------
  void begin_batch(std::chrono::milliseconds flush_interval) override;
  void end_batch() override;

 private:
  using IndexSnapshot = std::shared_ptr<const SymbolIndex>;
  template <typename T>
  using Change = typename common::HeldFiles<T>::Change;
  template <typename T>
  using Changer = typename common::HeldFiles<T>::Changer;
  template <typename T>
  using Replay = typename common::HeldFiles<T>::Replay;

  void ensure_dirs();
  void load_config();
  void remove_dead_writers_temporaries() const;
  // store_file_chunks once the chunks passed their checks.
  Json store_checked_chunks(std::string_view agent_id, std::string_view file_path, Json chunks,
                            FileSkeleton skeleton, Json token_estimate, std::string_view language,
                            std::string_view session_id);
  // The path of the agent's data file, after _ensure_agent.
  std::filesystem::path agent_file(std::string_view agent_id, std::string_view data_type);

  using RecordFiles = common::JournaledFiles<RecordTable>;
  using RegistryFiles = common::JournaledFiles<RegistryTable>;
  // The root's write lock, held until the result goes; none inside a batch.
  std::optional<common::RootWriteLock::Guard> write_lock_locked() REQUIRES(lock_);
  // Inside a batch whose flush is due: writes what it holds (a failure is logged and retried
  // at the next flush).
  void flush_if_due_locked() REQUIRES(lock_);
  // Writes everything a batch holds, under the write lock.
  void flush_locked() REQUIRES(lock_);

  // Reads: the file's current content (in a batch, with the batch's changes).
  RegistrySnapshot load_registry_locked() REQUIRES(lock_);
  IndexSnapshot load_index_locked() const REQUIRES(lock_);
  AgentDataSnapshot load_agent_snapshot_locked(std::string_view agent_id,
                                               std::string_view data_type) REQUIRES(lock_);
  RecordsSnapshot load_records_locked(std::string_view agent_id) REQUIRES(lock_);

  // Changes: made to the file's current content and written (in a batch: held until a flush).
  // The caller holds the write lock outside a batch. A change given with its replay runs once
  // and may move its data into the content (common::HeldFiles::Replay).
  bool modify_registry_locked(RegistryFiles::Changer change, RegistryFiles::Replay replay)
      REQUIRES(lock_);
  using IndexFiles = common::JournaledFiles<SymbolIndexTable>;
  bool modify_index_locked(IndexFiles::Changer change, bool write = true) REQUIRES(lock_);
  bool modify_agent_data_locked(std::string_view agent_id, std::string_view data_type,
                                Changer<Json> change) REQUIRES(lock_);
  bool modify_agent_data_locked(std::string_view agent_id, std::string_view data_type,
                                Changer<Json> change, Replay<Json> replay) REQUIRES(lock_);
  // Changes of the agent's file contexts.
  bool modify_records_locked(std::string_view agent_id, RecordFiles::Changer change,
                             RecordFiles::Replay replay = nullptr) REQUIRES(lock_);
  // The symbol index changes that storing and removing files make (key already normalised).
  void update_global_index_locked(const std::string& key, std::vector<std::string> symbols)
      REQUIRES(lock_);
  void remove_from_global_index_locked(std::vector<std::string> keys, bool save)
      REQUIRES(lock_);
  // The same, writing the index only when it holds one of the paths.
  void remove_indexed_paths_locked(std::vector<std::string> keys) REQUIRES(lock_);

  std::filesystem::path root_path_;
  std::filesystem::path agents_path_;
  std::filesystem::path index_path_;
  std::filesystem::path chunks_path_;
  std::filesystem::path config_path_;
  std::filesystem::path global_index_path_;
  Json config_;  // set by the constructor, never changed afterwards
  ReadableSources readable_sources_;  // set before use, never changed afterwards

  mutable common::Mutex lock_;
  common::RootWriteLock write_lock_ GUARDED_BY(lock_);
  common::BatchClock batch_ GUARDED_BY(lock_);
  // mutable: reading the index checks it against the file, also through a const store.
  mutable IndexFiles index_files_ GUARDED_BY(lock_);
  RegistryFiles registry_files_ GUARDED_BY(lock_);
  // Agents' session files kept parsed between batches.
  static constexpr std::size_t AGENT_FILES_HELD = 4;
  common::HeldFiles<Json> agent_files_ GUARDED_BY(lock_);
  // Agents' file contexts, a few agents' at a time.
  RecordFiles record_files_ GUARDED_BY(lock_);
};

}  // namespace nurvex::coding::store
