#pragma once
// Natural-language code search over every stored chunk of one agent: a file-name filter and
// route tokens taken from the question, its intent, one level of concept expansion, and a mix
// of query-embedding cosine similarity with an IDF-weighted keyword score and fixed boosts.
//
// Thread safety: searches may run concurrently. The only state kept between searches is the
// per-chunk analysis cache (lower-cased texts, word sets, vector norms), which is keyed by the
// stored record itself, and the agent's resolved chunk list, which holds only while the store
// and the vector store hand out the very snapshots it was made from; so a change on disk is
// seen by the very next search.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coding/retrieval/query_terms.hpp"
#include "coding/retrieval/word_tables.hpp"
#include "coding/store/coding_context_store.hpp"
#include "coding/vectors/coding_vector_store.hpp"
#include "common/json.hpp"
#include "embedding/remote_embedding_client.hpp"

namespace nurvex::coding::retrieval {

class AnalysisCache;

class CodingHybridRetriever {
 public:
  // Abstract concept words -> the concrete code terms a question using them should also find.
  static const WordMap CONCEPT_MAP;
  // Everyday words -> the words code about the same thing uses.
  static const WordMap SYNONYM_MAP;

  // Without a client, the vector store's client is used. Keeps references: the store and the
  // vector store must outlive the retriever.
  CodingHybridRetriever(store::CodingContextStore& store, vectors::CodingVectorStore& vector_store,
                        std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client = nullptr);
  ~CodingHybridRetriever();
  CodingHybridRetriever(const CodingHybridRetriever&) = delete;
  CodingHybridRetriever& operator=(const CodingHybridRetriever&) = delete;

  store::CodingContextStore& store() const { return store_; }
  vectors::CodingVectorStore& vector_store() const { return vector_store_; }
  const std::shared_ptr<embedding::RemoteEmbeddingClient>& embedding_client() const {
    return embedding_client_;
  }

  // The CodeSearchResult {"status", "query", "filter", "results", "count"}. Errors of reading
  // the agent's stored files reach the caller.
  common::Json search(std::string_view agent_id, std::string_view query, long long top_k = 5,
                      double hybrid_alpha = 0.55,
                      const std::optional<std::vector<std::string>>& file_paths_filter =
                          std::nullopt);

  // --- Text analysis ---------------------------------------------------------------------
  // The identifier's parts of two or more characters, lower case, and the whole identifier.
  static WordSet _decompose_compound(std::string_view token);
  // Line numbers the question names: those after "line"/"lines", then numbers of three or
  // more digits below 50000; repeats kept.
  static std::vector<std::int64_t> _extract_line_numbers(std::string_view query);
  // The keywords plus their concept and synonym terms, one level deep.
  WordSet _expand_concepts(const WordSet& keywords) const;
  // "line", "broad", "usage", "concept" or "symbol".
  static std::string _detect_query_intent(std::string_view query);
  // The chunk's lower-case tokens used for document frequencies.
  static WordSet _get_chunk_text_bag(const common::Json& chunk);

  // --- Scoring -----------------------------------------------------------------------------
  // Hits {"file_path", "chunk", "score"}, best first, at most top_k of them.
  common::Json _hybrid_search_chunks(
      std::string_view agent_id, std::string_view query, long long top_k, double alpha,
      const std::optional<std::string>& file_filter = std::nullopt,
      const std::optional<std::vector<std::string>>& route_tokens = std::nullopt,
      const std::optional<std::vector<std::string>>& file_paths_filter = std::nullopt);
  // The keyword score of a chunk, 0.0 to 1.0.
  static double _keyword_score(const common::Json& chunk, const QueryTerms& terms);
  // 0.0, 0.3, or above 0.5 up to 0.9 for a named line inside the chunk.
  static double _line_match_boost(const common::Json& chunk,
                                  const std::vector<std::int64_t>& query_line_numbers);

 private:
  store::CodingContextStore& store_;
  vectors::CodingVectorStore& vector_store_;
  std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client_;
  std::unique_ptr<AnalysisCache> analyses_;
};

}  // namespace nurvex::coding::retrieval
