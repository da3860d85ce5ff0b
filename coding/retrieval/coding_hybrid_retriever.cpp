// The retriever object and its search entry: the question is parsed into a file-name filter,
// route tokens and a broad flag before the scoring pass runs.
#include "coding/retrieval/coding_hybrid_retriever.hpp"

#include <algorithm>
#include <utility>

#include "coding/retrieval/analysis_cache.hpp"
#include "coding/retrieval/keyword_score.hpp"
#include "coding/store/ascii_punctuation.hpp"
#include "common/path_name.hpp"
#include "common/text.hpp"

namespace nurvex::coding::retrieval {

using store::trim_ascii_punctuation;

namespace {

// What `search` sends when nothing but a file name was asked.
constexpr const char* EMPTY_QUERY_STANDIN = "summary overview";

}  // namespace

// With no client pointer passed, the vector store's client is taken once, here.
CodingHybridRetriever::CodingHybridRetriever(
    store::CodingContextStore& store, vectors::CodingVectorStore& vector_store,
    std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client)
    : store_(store),
      vector_store_(vector_store),
      embedding_client_(embedding_client ? std::move(embedding_client)
                                         : vector_store.embedding_client()),
      analyses_(std::make_unique<AnalysisCache>()) {}

CodingHybridRetriever::~CodingHybridRetriever() = default;

common::Json CodingHybridRetriever::search(
    std::string_view agent_id, std::string_view query, long long top_k, double hybrid_alpha,
    const std::optional<std::vector<std::string>>& file_paths_filter) {
  std::optional<std::string> file_filter;
  std::string clean_query(query);
  std::vector<std::string> route_tokens;

  // Tokens are scanned until the first one whose extension is listed in FILE_EXTENSIONS. That
  // token becomes the file filter and is cut out of the query.
  for (const std::string& token : common::split_whitespace(query)) {
    const std::string_view clean_token = trim_ascii_punctuation(token);
    if (clean_token.empty()) continue;
    const std::string_view ext = common::path_extension(clean_token);
    if (!ext.empty() && FILE_EXTENSIONS.count(common::to_lower(ext))) {
      file_filter = std::string(clean_token);
      // The untrimmed token is the one removed, so punctuation stuck to the file name goes with
      // it.
      clean_query = common::strip_whitespace(common::replace_all(query, token, ""));
      break;  // later tokens are neither file names nor route tokens
    }
    // A token with a slash but no extension, such as "/api/users", counts as a route token. Only
    // those seen before a file name are kept.
    if (clean_token.find('/') != std::string_view::npos && ext.empty()) {
      route_tokens.emplace_back(clean_token);
    }
  }
  if (clean_query.empty()) clean_query = EMPTY_QUERY_STANDIN;

  bool is_broad = false;
  for (const std::string& word : common::split_whitespace(common::to_lower(clean_query))) {
    if (BROAD_INTENT_SIGNALS.count(word)) {
      is_broad = true;
      break;
    }
  }
  // A broad question widens only requests of five or more: a top_k of 5 becomes 8, 12 stays 12,
  // and 3 stays 3.
  const long long effective_top_k = is_broad && top_k >= 5 ? std::max(top_k, 8LL) : top_k;

  common::Json results = _hybrid_search_chunks(agent_id, clean_query, effective_top_k,
                                               hybrid_alpha, file_filter, route_tokens,
                                               file_paths_filter);
  // Counted before the move below empties results.
  const std::size_t count = results.size();
  common::Json result = common::Json::object();
  result["status"] = "search_results";
  result["query"] = clean_query;
  result["filter"] = file_filter ? common::Json(*file_filter) : common::Json(nullptr);
  result["results"] = std::move(results);
  result["count"] = count;
  return result;
}

double CodingHybridRetriever::_keyword_score(const common::Json& chunk, const QueryTerms& terms) {
  // A throwaway vocabulary and analysis let one chunk dictionary be scored outside a search,
  // through the same ScoringQuery path a search uses.
  Vocabulary vocabulary;
  const std::shared_ptr<const ChunkAnalysis> analysis =
      ChunkAnalysisDraft(read_chunk_fields(chunk).source).finish(vocabulary);
  const ScoringQuery scoring(terms, {&vocabulary});
  // One place slot per query keyword: places_in fills them, then keyword_score reads them.
  std::vector<std::uint8_t> places(scoring.keywords().size());
  scoring.places_in(*analysis, places.data());
  return scoring.keyword_score(*analysis, places.data());
}

double CodingHybridRetriever::_line_match_boost(
    const common::Json& chunk, const std::vector<std::int64_t>& query_line_numbers) {
  // Only the chunk's start and end lines are read from the dictionary; line_match_boost does the
  // scoring.
  const ChunkFields fields = read_chunk_fields(chunk);
  return line_match_boost(fields.start_line, fields.end_line, query_line_numbers);
}

}  // namespace nurvex::coding::retrieval
