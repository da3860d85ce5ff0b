// Reflection rounds: when a memory search found too few hits, search again with queries made
// from the query's keywords and persons, and add the hits not seen yet at a reduced score.
#include <set>
#include <string>

#include "common/errors.hpp"
#include "common/python.hpp"
#include "common/text.hpp"
#include "conversation/retrieval/hit_fields.hpp"
#include "conversation/retrieval/hybrid_retriever.hpp"

namespace nurvex::conversation::retrieval {

namespace {

using common::Json;

constexpr double REFLECTION_FACTOR = 0.9;
constexpr std::size_t SINGLE_KEYWORD_QUERIES = 3;
constexpr std::size_t MIN_SINGLE_KEYWORD_LENGTH = 4;
constexpr std::size_t PERSON_QUERIES = 2;
constexpr std::size_t QUERIES_PER_ROUND = 3;

std::vector<std::string> texts_of(const Json& list, std::string_view what) {
  std::vector<std::string> texts;
  for (const Json& item : list) {
    if (!item.is_string()) throw InvalidInputError(std::string(what) + " holds a value that is not text");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// A hit's identity, or null when it has none (missing, null, empty, false or zero).
Json hit_id(const Json& hit) {
  const auto found = require_hit(hit).find("id");
  if (found == hit.end() || !common::truthy(*found)) return nullptr;
  return *found;
}

}  // namespace

std::vector<std::string> HybridRetriever::_generate_additional_queries(
    std::string_view /*original_query*/, const Json& query_analysis,
    const Json& /*current_results*/) {
  const std::vector<std::string> keywords =
      texts_of(common::get_array(query_analysis, "keywords"), "The query's \"keywords\"");
  if (keywords.empty()) return {};
  std::vector<std::string> queries;
  for (std::size_t i = 0; i < keywords.size() && i < SINGLE_KEYWORD_QUERIES; ++i) {
    if (common::cp_length(keywords[i]) >= MIN_SINGLE_KEYWORD_LENGTH) queries.push_back(keywords[i]);
  }
  if (keywords.size() >= 2) queries.push_back(keywords[0] + " " + keywords[1]);
  const std::vector<std::string> persons =
      texts_of(common::get_array(query_analysis, "persons"), "The query's \"persons\"");
  for (std::size_t i = 0; i < persons.size() && i < PERSON_QUERIES; ++i) {
    queries.push_back(persons[i]);
  }
  if (queries.size() > QUERIES_PER_ROUND) queries.resize(QUERIES_PER_ROUND);
  return queries;
}

Json HybridRetriever::_retrieve_with_reflection(std::string_view agent_id,
                                                std::string_view original_query,
                                                const Json& memories, Json results,
                                                const Json& query_analysis,
                                                long long target_k) const {
  require_hit_list(results);  // the initial hits; the rounds add theirs
  std::set<Json> seen;
  for (const Json& hit : results) {
    Json id = hit_id(hit);
    if (!id.is_null()) seen.insert(std::move(id));
  }

  const long long rounds = config_.max_reflection_rounds;
  for (long long round = 0; round < rounds; ++round) {
    if (static_cast<long long>(results.size()) >= target_k) break;
    const std::vector<std::string> queries =
        _generate_additional_queries(original_query, query_analysis, results);
    if (queries.empty()) break;
    for (const std::string& query : queries) {
      Json hits = vector_store_->hybrid_search(agent_id, query, memories, store_top_k(target_k),
                                               config_.semantic_weight, config_.keyword_weight);
      for (Json& hit : require_hit_list(hits)) {
        Json id = hit_id(hit);
        if (id.is_null() || seen.contains(id)) continue;
        // The returned record itself takes the reduced score and joins the results.
        hit["hybrid_score"] = hit_score(hit) * REFLECTION_FACTOR;
        seen.insert(std::move(id));
        results.push_back(std::move(hit));
      }
    }
    sort_by_score(results);
  }
  return results;
}

}  // namespace nurvex::conversation::retrieval
