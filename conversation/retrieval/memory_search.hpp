#pragma once
// The three searches the conversation re-ranker asks of the conversation vector store. Each
// returns a JSON array of hit maps (memory records with the scores the store adds), best first.
// The re-ranker may change the hits it receives, so a store hands out records of its own.
#include <string_view>

#include "common/json.hpp"

namespace nurvex::conversation::retrieval {

class MemorySearch {
 public:
  virtual ~MemorySearch() = default;

  virtual common::Json hybrid_search(std::string_view agent_id, std::string_view query,
                                     const common::Json& memories, long long top_k,
                                     double semantic_weight, double keyword_weight) = 0;
  virtual common::Json semantic_search(std::string_view agent_id, std::string_view query,
                                       const common::Json& memories, long long top_k) = 0;
  virtual common::Json keyword_search(std::string_view query, const common::Json& memories,
                                      long long top_k) = 0;
};

}  // namespace nurvex::conversation::retrieval
