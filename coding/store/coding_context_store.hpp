#pragma once
// The JSON store of the coding half, under one coding root:
//   config.json                 store configuration, written once
//   chunks.json                 chunk registry shared by every agent (hash_id -> chunk)
//   index/global_index.json     symbol index shared by every agent (symbol -> paths)
//   agents/<safe agent id>/     file_contexts.json, coding_sessions.json, settings.json
//
// Thread safety: one recursive lock per store is held across each whole operation
// (load, change, save), so threads sharing a store never lose each other's updates.
// Every file is replaced atomically (temporary file + rename).
//
// Reads: the last parsed content of chunks.json and of the most recently used agent files is
// kept as an immutable snapshot and handed out again while the file is unchanged on disk, so
// writes by this store, by another store or by another process are seen by the next read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tsl/ordered_map.h>

#include "coding/store/snapshot_cache.hpp"
#include "common/json.hpp"

namespace nurvex::coding::store {

using common::Json;

// Day count of the stale-context clean-up when config.json names none.
inline constexpr int STALE_DAYS_THRESHOLD = 30;

// symbol (case kept) -> normalised paths of the files defining it, in insertion order.
using GlobalIndex = tsl::ordered_map<std::string, std::vector<std::string>>;
// hash_id -> chunk dictionary without "vector", in order of first caching.
using ChunkRegistry = tsl::ordered_map<std::string, Json>;
// Read-only views of the files' content that no later write changes.
using ChunkRegistrySnapshot = std::shared_ptr<const ChunkRegistry>;
using AgentDataSnapshot = std::shared_ptr<const Json>;

class CodingContextStore {
 public:
  // Makes the root absolute (lexically: "." parts and repeated separators drop, ".." stays),
  // creates the root, agents/, index/, chunks.json ("{}") and config.json when missing, and
  // loads the symbol index. Throws IoError or CorruptFileError (config.json unreadable).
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

  // --- Chunk registry (chunks.json) ---------------------------------------------------------
  // Missing file, invalid JSON or JSON that is not an object: empty. Bytes that are not UTF-8
  // or an unreadable file throw.
  ChunkRegistry _load_chunks();
  // The same content without a copy.
  ChunkRegistrySnapshot load_chunks_snapshot();
  void _save_chunks(const ChunkRegistry& chunks);
  // A copy of the entry under exactly this key, or nullopt.
  std::optional<Json> get_cached_chunk(std::string_view hash_id);
  // Adds the chunk (without "vector") unless its hash_id is registered already; a chunk whose
  // "hash_id" is falsy is ignored without touching the file.
  void cache_chunk(const Json& chunk_data);
  // cache_chunk for each chunk of the list in turn, with one read of chunks.json and at most
  // one write, under the lock throughout: the file ends as those calls would leave it.
  void cache_chunks(const Json& chunks);

  // --- Symbol index (index/global_index.json, held in memory) -------------------------------
  // Missing file, invalid JSON or JSON of another shape than {symbol: [paths]}: empty.
  GlobalIndex _load_global_index();
  void _save_global_index();
  // Replaces the entries of one file (path normalised here) by these symbols, then saves.
  void _update_global_index(std::string_view file_path, const std::vector<std::string>& symbols);
  // Removes the file's path from every symbol, drops emptied symbols, saves when asked.
  void _remove_from_global_index(std::string_view file_path, bool save = true);
  // A copy of the in-memory index.
  GlobalIndex global_index() const;
  // Empties the whole index of the root (every agent's symbols) and saves "{}".
  void clear_global_index();

  // --- Agent files -------------------------------------------------------------------------
  // agents/<safe_agent_id>; the empty id names agents/ itself. Touches nothing.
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
  void _save_agent_data(std::string_view agent_id, std::string_view data_type, const Json& data);
  void _save_agent_data(std::string_view agent_id, std::string_view data_type, Json&& data);

  // --- File contexts ----------------------------------------------------------------------
  // Stores (or updates in place) the FileContext of the file; returns
  // {"file_path": normalised path, "message": "File chunks stored. Count: N"}.
  Json store_file_chunks(std::string_view agent_id, std::string_view file_path,
                         const Json& chunks, std::string_view language = "auto",
                         std::string_view session_id = "");
  // Cache-hit result (with freshness and the code flow tree; counts the access) or cache-miss.
  Json retrieve_file_context(std::string_view agent_id, std::string_view file_path);
  // {"total", "items": [{"file_path", "language"}]} for records[offset:offset + limit].
  Json list_code_mems(std::string_view agent_id, long long limit = 50, long long offset = 0);
  // Removes every record of the path and the path from the symbol index.
  bool delete_code_mem(std::string_view agent_id, std::string_view file_path);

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

 private:
  void ensure_dirs();
  void load_config();
  std::filesystem::path agent_file(std::string_view agent_id, std::string_view data_type);
  // Writes the file; `data` becomes its snapshot when it reads back unchanged.
  void save_agent_file(const std::filesystem::path& path, Json data);
  // Writes chunks.json; the registry becomes its snapshot when `read_back_exact` (its entries
  // are in the form reading the file back gives).
  void save_chunk_registry(ChunkRegistry registry, bool read_back_exact);

  std::filesystem::path root_path_;
  std::filesystem::path agents_path_;
  std::filesystem::path index_path_;
  std::filesystem::path chunks_path_;
  std::filesystem::path config_path_;
  std::filesystem::path global_index_path_;
  mutable std::recursive_mutex lock_;
  Json config_;
  GlobalIndex global_index_;

  // Agent files kept parsed: two per agent, so a few agents.
  static constexpr std::size_t AGENT_FILE_SNAPSHOTS = 4;
  detail::SnapshotCache<Json> agent_snapshots_{AGENT_FILE_SNAPSHOTS};
  detail::SnapshotCache<ChunkRegistry> chunk_snapshots_{1};
};

}  // namespace nurvex::coding::store
