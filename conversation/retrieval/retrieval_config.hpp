#pragma once
// Settings of one conversation re-ranker.
#include "common/json.hpp"

namespace nurvex::conversation::retrieval {

struct RetrievalConfig {
  long long semantic_top_k = 10;  // kept for callers; no search reads it
  long long keyword_top_k = 10;   // kept for callers; no search reads it
  long long final_top_k = 5;      // results when the caller names no count
  double semantic_weight = 0.6;   // weight of the store's semantic score in its hybrid search
  double keyword_weight = 0.4;    // weight of the store's keyword score
  bool enable_query_expansion = false;  // kept for callers; no search reads it
  bool enable_reflection = false;       // reflection rounds when the caller does not say
  long long max_reflection_rounds = 2;
  double min_score_threshold = 0.1;  // kept for callers; no search reads it

  // The fields in declaration order.
  common::Json to_dict() const;
};

}  // namespace nurvex::conversation::retrieval
