#pragma once
// The analysed terms of one question, as the keyword score reads them.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "coding/retrieval/word_tables.hpp"

namespace nurvex::coding::retrieval {

struct QueryTerms {
  // The question's keywords, their concept and synonym expansions and the route segments.
  WordSet query_keywords;
  // The question's keywords before expansion and before the route segments were added.
  WordSet original_query_keywords;
  // Inverse document frequency of each member of original_query_keywords.
  std::unordered_map<std::string, double> idf;
  // Route tokens trimmed of punctuation, letter case as typed.
  std::vector<std::string> route_patterns;
  // The question's lower-case words without stop words, punctuation kept, in question order.
  std::vector<std::string> q_words;
  std::vector<std::int64_t> query_line_numbers;
};

}  // namespace nurvex::coding::retrieval
