/*
 * Serialises every RetrievalConfig field into a JSON object keyed by field name, including the
 * fields that no search reads, so a caller sees the whole configuration.
 */
#include "conversation/retrieval/retrieval_config.hpp"

namespace nurvex::conversation::retrieval {

common::Json RetrievalConfig::to_dict() const {
  return {{"semantic_top_k", semantic_top_k},
          {"keyword_top_k", keyword_top_k},
          {"final_top_k", final_top_k},
          {"semantic_weight", semantic_weight},
          {"keyword_weight", keyword_weight},
          {"enable_query_expansion", enable_query_expansion},
          {"enable_reflection", enable_reflection},
          {"max_reflection_rounds", max_reflection_rounds},
          {"min_score_threshold", min_score_threshold}};
}

}  // namespace nurvex::conversation::retrieval
