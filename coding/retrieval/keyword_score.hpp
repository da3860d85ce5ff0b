#pragma once
// The lexical half of the search score: the IDF-weighted keyword overlap with its seven boosts,
// and the line-number boost, computed on a chunk's cached analysis.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coding/retrieval/chunk_analysis.hpp"
#include "coding/retrieval/query_terms.hpp"

namespace nurvex::coding::retrieval {

// One member of query_keywords.
struct ScoringKeyword {
  std::string text;
  bool original = false;  // a member of original_query_keywords
  double idf = 0.0;       // set for original keywords
  std::size_t code_points = 0;
};

// The question's terms prepared once per search.
class ScoringQuery {
 public:
  // The keywords are numbered by each dictionary that numbers the analyses to be scored.
  ScoringQuery(const QueryTerms& terms,
               const std::vector<const store::TermDictionary*>& dictionaries);

  // Takes the IDF of each original keyword (missing ones count as 0.0).
  void set_idf(const std::unordered_map<std::string, double>& idf);

  // query_keywords, in text order.
  const std::vector<ScoringKeyword>& keywords() const { return keywords_; }
  // Writes the places of each keyword in the chunk to places[0 .. keywords().size()).
  void places_in(const ChunkAnalysis& chunk, std::uint8_t* places) const;
  // kw_score of a chunk, given places_in's result for it.
  double keyword_score(const ChunkAnalysis& chunk, const std::uint8_t* places) const;

 private:
  std::vector<ScoringKeyword> keywords_;
  // Each dictionary's number of every keyword (none: no chunk it numbers holds it).
  std::vector<std::pair<const store::TermDictionary*, std::vector<std::optional<TermId>>>> ids_;
  const WordSet* query_keywords_;
  std::vector<std::string> originals_;  // original_query_keywords, in text order
  double idf_total_ = 1.0;
  std::vector<std::string> route_patterns_;  // lower case
  std::vector<std::string> word_pairs_;
  bool mentions_type_ = false;
  WordSet named_types_;
};

// The line-number boost for a chunk spanning start_line..end_line.
double line_match_boost(double start_line, double end_line,
                        const std::vector<std::int64_t>& query_line_numbers);

}  // namespace nurvex::coding::retrieval
