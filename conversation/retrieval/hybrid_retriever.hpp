#pragma once
// The conversation re-ranker: reads a memory query (keywords, capitalised names, a relative
// time phrase, a complexity score), has the conversation vector store search deeper for
// complex queries, boosts hits naming the query's persons, keeps hits inside its time window,
// and optionally searches again with variant queries when too few hits came back.
//
// Hit lists and analyses are JSON values (arrays of hit maps; a QueryAnalysis map).
// Thread safety: a retriever never changes after construction, so any number of threads may
// call it at once (the conversation vector store allows concurrent searches).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/json.hpp"
#include "common/time.hpp"
#include "conversation/retrieval/retrieval_config.hpp"
#include "nurvex/vector_store/local_vector_store.hpp"

namespace nurvex::conversation::retrieval {

// The local wall clock that relative time phrases ("yesterday", "last week") are measured from.
using WallClock = std::function<common::WallTime()>;

using vector_store::LocalVectorStore;

class HybridRetriever {
 public:
  // Without a store, the process's conversation vector store (get_vector_store()); without a
  // config, every setting at its default; without a clock, the machine's local wall clock.
  explicit HybridRetriever(std::shared_ptr<LocalVectorStore> vector_store = nullptr,
                           std::optional<RetrievalConfig> config = std::nullopt,
                           WallClock clock = nullptr);

  const std::shared_ptr<LocalVectorStore>& vector_store() const { return vector_store_; }
  const RetrievalConfig& config() const { return config_; }

  // The best hits among `memories` for the query, at most top_k of them (config().final_top_k
  // when top_k is absent or 0). enable_reflection absent follows the config. An empty memory
  // list gives an empty result without a search. A negative count is an InvalidInputError.
  common::Json retrieve(std::string_view agent_id, std::string_view query,
                        const common::Json& memories, std::optional<long long> top_k = std::nullopt,
                        std::optional<bool> enable_reflection = std::nullopt) const;

  // The store's semantic and keyword searches alone, their lists returned unchanged.
  common::Json search_semantic_only(std::string_view agent_id, std::string_view query,
                                    const common::Json& memories, int top_k = 5) const;
  common::Json search_keyword_only(std::string_view query, const common::Json& memories,
                                   int top_k = 5) const;

  // --- Query analysis and search depth -----------------------------------------------------
  // {"keywords", "persons", "time_filter", "entities", "complexity", "original_query"}.
  common::Json _analyze_query(std::string_view query) const;
  // The 103 lower-case words that are neither keywords nor persons (a new set per call).
  static std::unordered_set<std::string> _get_stopwords();
  // The first of the relative time phrases that the query holds, as a TimeFilter
  // {"type", "start", "end"} ending now; null when it holds none.
  common::Json _extract_time_filter(std::string_view query) const;
  // 0.0 to 1.0 from the query's length, keywords, persons, time filter, question words and
  // conjunctions. time_filter is a TimeFilter map or null.
  static double _estimate_complexity(std::string_view query,
                                     const std::vector<std::string>& keywords,
                                     const std::vector<std::string>& persons,
                                     const common::Json& time_filter);
  // Search depth between base_k and 2 x base_k for a complexity of 0 to 1 (0.5 when the
  // analysis has none), never below base_k nor above 3 x base_k.
  static long long _compute_dynamic_k(const common::Json& query_analysis, long long base_k);

  // --- Symbolic filter and reflection ------------------------------------------------------
  // Hits naming the query's persons get +0.2 per person, hits dated outside the query's time
  // window are dropped (hits without a usable time stay), then a stable sort by score. Works
  // on its own list: pass a copy to keep the original hits as they are.
  static common::Json _apply_symbolic_filter(common::Json results,
                                             const common::Json& query_analysis);
  // initial_results followed by the new hits of up to config().max_reflection_rounds rounds of
  // searches with variant queries, each new hit's score multiplied by 0.9 in the record the
  // store returned; rounds stop once target_k hits are at hand. Not cut to target_k.
  common::Json _retrieve_with_reflection(std::string_view agent_id,
                                         std::string_view original_query,
                                         const common::Json& memories,
                                         common::Json initial_results,
                                         const common::Json& query_analysis,
                                         long long target_k) const;
  // At most three queries from the analysis' keywords and persons; the other arguments are
  // accepted for callers and not read.
  static std::vector<std::string> _generate_additional_queries(
      std::string_view original_query, const common::Json& query_analysis,
      const common::Json& current_results);

 private:
  // The store counts in int: larger depths ask it for as many as it can count.
  static int store_top_k(long long k);

  std::shared_ptr<LocalVectorStore> vector_store_;
  RetrievalConfig config_;
  WallClock clock_;
};

// The process-wide retriever: built by the first call (or the first after reset_retriever)
// from that call's arguments, which later calls ignore. Safe to call from any thread.
std::shared_ptr<HybridRetriever> get_retriever(std::shared_ptr<LocalVectorStore> vector_store = nullptr,
                                               std::optional<RetrievalConfig> config = std::nullopt);
// Drops the process-wide retriever; callers that hold it keep a working instance.
void reset_retriever();

}  // namespace nurvex::conversation::retrieval
