#pragma once
// The hybrid (semantic plus keyword) score that the memory store and the vector store give,
// and the hit keys that carry it.
#include "common/json.hpp"

namespace nurvex::memory_store {

inline constexpr double SEMANTIC_WEIGHT = 0.6;
inline constexpr double KEYWORD_WEIGHT = 0.4;

struct HybridScores {
  double hybrid = 0.0;
  double semantic = 0.0;  // cosine similarity of query and memory, -1 to 1
  double keyword = 0.0;   // keyword score scaled by the search's best one, 0 to 1
};

// hybrid = semantic_weight * semantic (a negative similarity counts as 0)
//        + keyword_weight * keyword.
inline HybridScores hybrid_scores(double semantic, double keyword, double semantic_weight,
                                  double keyword_weight) {
  const double positive = semantic > 0.0 ? semantic : 0.0;
  return {semantic_weight * positive + keyword_weight * keyword, semantic, keyword};
}

// Adds "score" (the hybrid score), "hybrid_score", "semantic_score" and "keyword_score".
inline void set_hybrid_keys(common::Json& hit, const HybridScores& scores) {
  hit["score"] = scores.hybrid;
  hit["hybrid_score"] = scores.hybrid;
  hit["semantic_score"] = scores.semantic;
  hit["keyword_score"] = scores.keyword;
}

}  // namespace nurvex::memory_store
