#pragma once
// LocalVectorStore: semantic, keyword and hybrid search over the memories a caller hands in
// (MemoryRecord objects, as the memory store lists them). It keeps no records of its own: each
// search scores the given list and gives copies of its memories with score keys added, best
// first, at most top_k of them (none for a top_k of 0 or less or an empty list).
//
//   semantic_search  "score": cosine similarity of query and memory text (the restatement,
//                    else the content); memories without text or embedding are left out, and
//                    nothing is found when the query cannot be embedded.
//   keyword_search   "score": FTS5 bm25 over the memory's texts (the same tokenizer and query
//                    rules as the memory store); memories without a content word of the query
//                    (stop words do not count) are left out.
//   hybrid_search    "score" and "hybrid_score" = semantic_weight * cosine (negative counts as
//                    0) + keyword_weight * keyword score scaled by the best one, with
//                    "semantic_score" and "keyword_score"; memories scoring 0 are left out.
//                    When the query cannot be embedded every semantic score is 0.
// Equal scores keep the order of the given list. The agent id is accepted for the callers'
// sake and not used: the memories are already the agent's.
//
// Texts are embedded through the embedding client (the process-wide one unless one is given,
// fetched on the first semantic use), whose cache keeps each text's vector. Failed embeddings
// are never kept. Thread-safe; the search operations are virtual so that tests of the re-ranker
// can stand in a recording double.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "nurvex/memory_store/hybrid_scores.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"

namespace nurvex::embedding {
class RemoteEmbeddingClient;
}

namespace nurvex::vector_store {

using Json = common::Json;

class LocalVectorStore {
 public:
  // root_path only places the process-wide embedding client's cache (root_path/.embedding_cache)
  // when this store is the first to ask for that client.
  explicit LocalVectorStore(
      std::string root_path = memory_store::DEFAULT_ROOT_PATH,
      std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client = nullptr);
  virtual ~LocalVectorStore();
  LocalVectorStore(const LocalVectorStore&) = delete;
  LocalVectorStore& operator=(const LocalVectorStore&) = delete;

  const std::string& root_path() const { return root_path_; }
  std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client();

  // memories must be a list of objects (InvalidInputError otherwise).
  virtual Json hybrid_search(std::string_view agent_id, std::string_view query,
                             const Json& memories, int top_k = memory_store::DEFAULT_TOP_K,
                             double semantic_weight = memory_store::SEMANTIC_WEIGHT,
                             double keyword_weight = memory_store::KEYWORD_WEIGHT);
  virtual Json semantic_search(std::string_view agent_id, std::string_view query,
                               const Json& memories, int top_k = memory_store::DEFAULT_TOP_K);
  virtual Json keyword_search(std::string_view query, const Json& memories,
                              int top_k = memory_store::DEFAULT_TOP_K);

 private:
  std::string root_path_;
  std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client_;
  std::mutex client_lock_;
};

// The process's vector store on the default data root, built on the first call (under a lock)
// and the same object afterwards.
std::shared_ptr<LocalVectorStore> get_vector_store();

}  // namespace nurvex::vector_store
