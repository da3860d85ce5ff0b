#pragma once
// The conversation vector store that the `retrieve` tool hands the re-ranker: instead of scoring
// a list of memories handed in, it searches the memory store's own indexes (FTS5 and the stored
// vectors) for every memory of the agent, so that a search costs what its hits and the agent's
// vectors cost, not what reading and indexing every memory anew would. Scores, weights and hit
// keys are those of LocalVectorStore::hybrid_search.
#include <string_view>

#include "nurvex/memory_store/local_memory_store.hpp"
#include "nurvex/vector_store/local_vector_store.hpp"

namespace nurvex::host {

using common::Json;

class StoredMemorySearch : public vector_store::LocalVectorStore {
 public:
  // The store must outlive this object.
  explicit StoredMemorySearch(memory_store::LocalMemoryStore& store);

  // Every stored memory of the agent; the given list only says whether to search at all (an
  // empty one finds nothing, as with any store).
  Json hybrid_search(std::string_view agent_id, std::string_view query, const Json& memories,
                     int top_k, double semantic_weight, double keyword_weight) override;

 private:
  memory_store::LocalMemoryStore& store_;
};

}  // namespace nurvex::host
