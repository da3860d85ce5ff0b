#pragma once
// The coding facade: one instance per coding root, owning the store, the vector store, the
// memory builder, the retriever and the coding folder view on that root. Every public operation
// takes the agent id first and returns a JSON object (keys in a fixed order), except remove_index
// and delete_mem, which answer a bool. Failures an operation foresees come back as {"status":
// "error", "message": ...}; any other failure is an exception of the project's hierarchy.
//
// Thread safety: calls on one instance are serialised; separate instances on one root keep
// separate in-memory state and share only the process-wide embedding client.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coding/api/source_path.hpp"
#include "coding/builder/coding_memory_builder.hpp"
#include "coding/retrieval/coding_hybrid_retriever.hpp"
#include "coding/store/coding_context_store.hpp"
#include "coding/vectors/coding_vector_store.hpp"
#include "coding/vfs/coding_file_system.hpp"
#include "common/json.hpp"

namespace nurvex::coding::api {

using common::Json;
using PathList = std::vector<std::string>;

class CodingAPI {
 public:
  // Builds the store (creating the root and its files when absent), then the vector store
  // (which takes the process-wide embedding client), the builder, the retriever and the
  // folder view (whose snapshot object store opens on first use). source_reads says which
  // files the operations that chunk a file from disk may read.
  explicit CodingAPI(std::string_view root_path = "./.nurvex_coding",
                     SourceReads source_reads = SourceReads::AnyFolder);

  CodingAPI(const CodingAPI&) = delete;
  CodingAPI& operator=(const CodingAPI&) = delete;

  store::CodingContextStore& store() { return store_; }
  vectors::CodingVectorStore& vector_store() { return vector_store_; }
  builder::CodingMemoryBuilder& builder() { return builder_; }
  retrieval::CodingHybridRetriever& retriever() { return retriever_; }
  vfs::CodingFileSystem& filesystem() { return filesystem_; }

  // --- Navigation and reports ---------------------------------------------------------------

  // Lists a folder of the agent's coding cache as a virtual folder tree: the root holds
  // "files" (stored files by language), "sessions", "snapshots" and "stats". Gives
  // {"status": "ok", "path" ("/" for the root), "items", "count"}; an unknown path lists nothing.
  Json list_directory(std::string_view agent_id, std::string_view path = "");

  // Token-savings report of the agent's cache: tokens stored and served from cache, estimated
  // savings, cache hits and misses, hit rate.
  Json get_token_savings(std::string_view agent_id);

  // Detailed cache statistics: overview (files, chunks, tokens, hit rate), freshness of every
  // stored file against the disk, per-file figures and recommendations.
  Json cache_stats(std::string_view agent_id);

  // Usage report: most accessed files, indexing activity and language distribution.
  Json usage_report(std::string_view agent_id);

  // Average milliseconds and counts of the timed operations (indexing and search) of this
  // instance, for every agent alike.
  Json performance_profile(std::string_view agent_id);

  // --- Indexing -----------------------------------------------------------------------------

  // Indexes one source file: from the given chunk dictionaries, or, only when chunks is absent
  // (an empty list counts as given), by reading the file from disk and chunking it (a file
  // source_reads does not allow gives an error result). Returns the store's receipt
  // {"file_path", "message"}. Given chunks that the analyses could not read back
  // are refused before anything is written (InvalidInputError naming the chunk and member).
  // A failed write of the vectors or the store files throws IoError naming the file and the
  // cause; a failed vector write leaves the file's record as it was.
  Json index_file(std::string_view agent_id, std::string_view file_path,
                  const std::optional<Json>& chunks = std::nullopt);
  // The same with chunks the caller gives up, which move into the store instead of being copied
  // (a file of hundreds of thousands of chunks is not held twice).
  Json index_file(std::string_view agent_id, std::string_view file_path, Json&& chunks);
  // The same operation as index_file: a stored path is updated, a new one added.
  Json reindex_file(std::string_view agent_id, std::string_view file_path,
                    const std::optional<Json>& chunks = std::nullopt);
  // Older names of index_file and reindex_file.
  Json create_mem(std::string_view agent_id, std::string_view file_path,
                  const std::optional<Json>& chunks = std::nullopt);
  Json update_mem(std::string_view agent_id, std::string_view file_path,
                  const std::optional<Json>& chunks = std::nullopt);

  // Re-chunks a file from disk (where source_reads allows) and stores it again, embedding only
  // chunks without a stored vector and dropping the vectors of chunks that are gone; returns
  // "status" "delta_applied" with the counts of added, removed, unchanged and all chunks.
  // Like index_file, a failed write of any store file (the vectors included) throws IoError
  // naming the file and the cause; it is never answered as applied.
  Json delta_update(std::string_view agent_id, std::string_view file_path);

  // --- Search -------------------------------------------------------------------------------

  // Natural-language code search over the agent's stored files (limited to file_paths when
  // given). trace_calls adds "call_chain" (each hit's unit and the calls it makes);
  // group_by "semantic_purpose" adds "grouped_results" (storage, search, encoding, LLM, other).
  Json search_codebase(std::string_view agent_id, std::string_view query, long long top_k = 5,
                       const std::optional<PathList>& file_paths = std::nullopt,
                       bool trace_calls = false,
                       const std::optional<std::string>& group_by = std::nullopt);
  // Older name of search_codebase without the two views.
  Json get_mem(std::string_view agent_id, std::string_view query, long long top_k = 5,
               const std::optional<PathList>& file_paths = std::nullopt);

  // --- Stored files -------------------------------------------------------------------------

  // Removes one stored file (its chunk vectors stay, so indexing the same code again embeds
  // nothing). True when a record was removed.
  bool remove_index(std::string_view agent_id, std::string_view file_path);
  bool delete_mem(std::string_view agent_id, std::string_view file_path);

  // Pages through the stored files: {"total", "items": [{"file_path", "language"}]}.
  // Negative positions count from the end. (A tool layer turns a fractional limit or offset
  // into an integer by truncation toward zero and rejects a value that is not a number.)
  Json list_indexed_files(std::string_view agent_id, long long limit = 50, long long offset = 0);
  Json list_mems(std::string_view agent_id, long long limit = 50, long long offset = 0);

  // Deletes those of the vectors held in `stored_before` that no chunk of the agent's stored
  // files uses now (read afresh, with what other writers stored). A vector stored after that
  // snapshot is kept: it may belong to a file a server beside the caller is storing. Chunks
  // are matched as searches find their vectors: by "hash_id", else "embedding_id". Returns how
  // many went. Not in a write batch.
  std::size_t drop_unused_vectors(std::string_view agent_id,
                                  const vectors::VectorsSnapshot& stored_before);

  // --- Analyses over the agent's stored records (nothing is read from disk or written) ------

  // Per given path (at most 10; keyed as given): the modules it imports, the stored files that
  // import it, its calls out and the calls of other stored files into it, its external
  // packages, its functions no call reaches and, with depth above 1, one level of transitive
  // imports. An importer is a stored file one of whose parsed imports names the module as a
  // whole name (detail::import_names_module).
  Json dependency_graph(std::string_view agent_id, const PathList& file_paths, long long depth = 1);

  // For one stored file: the functions and methods it defines, the names other stored files
  // call through its module name, the functions no visible call reaches, and the parameters
  // its body never names. {"status": "error", ...} when the file is not stored.
  Json usage_analysis(std::string_view agent_id, std::string_view file_path);

  // Import cycles among the agent's stored files, each named by its module name: the cycles a
  // depth-first walk closes, the graph kind ("DCG" or "DAG") and the number of modules.
  Json circular_dependency_check(std::string_view agent_id);

  // --- Cache maintenance and summaries ------------------------------------------------------

  // Drops stored files with their chunk vectors: scope "file" (the given path), "stale"
  // (files changed or gone on disk) or "all" (every file of the agent). Scope "all" also
  // empties the symbol index of the whole coding root: every agent's symbols, not only this
  // agent's. A failed write (the vectors included) throws IoError naming the file and the cause.
  Json invalidate_cache(std::string_view agent_id,
                        const std::optional<std::string>& file_path = std::nullopt,
                        std::string_view scope = "file");

  // Summary of one stored file: "brief" (one line of chunk counts and key names), "detailed"
  // (every chunk's name, type, content, summary and keywords) or, for any other value,
  // "normal" (the code flow tree and freshness). A file not stored yet, or changed on disk,
  // is indexed first when it exists and may be read (source_reads); one that may not is
  // summarised as stored, and when it is not stored the error result says why. In a store
  // whose write lock cannot be taken (one that may only be read) a stored file is summarised
  // as stored; one not stored fails with the lock's error.
  Json summarize_context(std::string_view agent_id, std::string_view file_path,
                         std::string_view verbosity = "brief");

  // --- Snapshots ----------------------------------------------------------------------------

  // Commits a snapshot of the agent's stored file set (metadata only) to the snapshot object
  // store under the coding root; gives {"status": "ok", "sha", "message"}.
  Json create_snapshot(std::string_view agent_id, std::string_view message = "Snapshot");

  // Compares two of the agent's snapshots (full shas or prefixes); gives
  // {"status": "ok", "sha_a", "sha_b", "diff"}.
  Json compare_snapshots(std::string_view agent_id, std::string_view sha_a, std::string_view sha_b);

  // --- Internal steps (public for the tool layer's tests; not tools) ------------------------

  // Adds one measurement to the counter "indexing", "retrieval", "search" or "embedding";
  // any other name is ignored.
  void _record_perf(std::string_view op, double elapsed_ms);
  // The shared step of the four indexing operations.
  Json _ingest_file(std::string_view agent_id, std::string_view file_path,
                    const std::optional<Json>& chunks = std::nullopt);
  // `owned`, when given, holds the chunks, which the builder may move from.
  Json _ingest_file(std::string_view agent_id, std::string_view file_path, const Json* chunks,
                    Json* owned);
  // A file's size in bytes times 0.25, truncated; 0 when it is missing or cannot be sized.
  static std::int64_t _estimate_file_tokens(std::string_view file_path);

 private:
  struct PerfCounter {
    const char* name;
    Json total_ms = 0;  // integer 0 until the first measurement
    std::int64_t count = 0;
  };

  // Deletes those of the ids that no stored chunk of the agent still carries. A failed write
  // throws (IoError naming the file and the cause): the caller answers with it.
  void delete_unused_vectors(std::string_view agent_id, const std::vector<std::string>& hash_ids);

  const SourceReads source_reads_;
  store::CodingContextStore store_;
  vectors::CodingVectorStore vector_store_;
  builder::CodingMemoryBuilder builder_;
  retrieval::CodingHybridRetriever retriever_;
  vfs::CodingFileSystem filesystem_;
  PerfCounter perf_tracker_[4] = {{"indexing"}, {"retrieval"}, {"search"}, {"embedding"}};
  std::recursive_mutex lock_;
};

}  // namespace nurvex::coding::api
