/*
 * Retrieval runs as a fixed pipeline: analyse the query and widen the search depth by its
 * complexity, then ask the vector store for hybrid hits. The symbolic filter runs only when the
 * analysis found persons or a time filter, and reflection rounds top up when too few hits came
 * back. Finally the list is cut to k. A retriever reads only members set at construction, and
 * get_retriever hands out one shared instance under a reader-writer lock.
 */
#include "conversation/retrieval/hybrid_retriever.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/errors.hpp"
#include "common/python.hpp"
#include "conversation/retrieval/hit_fields.hpp"

namespace nurvex::conversation::retrieval {

using common::Json;

HybridRetriever::HybridRetriever(std::shared_ptr<LocalVectorStore> vector_store,
                                 std::optional<RetrievalConfig> config, WallClock clock)
    : vector_store_(vector_store ? std::move(vector_store) : vector_store::get_vector_store()),
      config_(config.value_or(RetrievalConfig{})),
      clock_(clock ? std::move(clock) : WallClock(common::now_wall)) {}

Json HybridRetriever::retrieve(std::string_view agent_id, std::string_view query,
                               const Json& memories, std::optional<long long> top_k,
                               std::optional<bool> enable_reflection) const {
  // Absent and 0 both mean final_top_k: top_k 0 with a final_top_k of 5 gives k 5. A negative
  // top_k is refused next.
  const long long k = top_k.value_or(0) != 0 ? *top_k : config_.final_top_k;
  if (k < 0) throw InvalidInputError("The number of results must not be negative");
  // An empty list, or any other value that truthy rejects, returns before the query is analysed or
  // the store is called.
  if (!common::truthy(memories)) return Json::array();

  const Json analysis = _analyze_query(query);
  const long long k_dyn = _compute_dynamic_k(analysis, k);
  // The dynamic depth is clamped to int by store_top_k before it goes to the store.
  Json results = vector_store_->hybrid_search(agent_id, query, memories, store_top_k(k_dyn),
                                              config_.semantic_weight, config_.keyword_weight);
  // Checks the store's result is a list of maps before any hit field is read.
  require_hit_list(results);
  if (!common::get_array(analysis, "persons").empty() ||
      common::find_key(analysis, "time_filter") != nullptr) {
    results = _apply_symbolic_filter(std::move(results), analysis);
  }
  // Reflection runs only while fewer than k hits remain after filtering. It only appends hits, so
  // the cut below is still needed.
  if (enable_reflection.value_or(config_.enable_reflection) &&
      static_cast<long long>(results.size()) < k) {
    results = _retrieve_with_reflection(agent_id, query, memories, std::move(results), analysis, k);
  }
  // The dynamic depth and reflection can both leave more than k hits: with k 5 and 8 hits, the
  // first 5 are kept.
  if (static_cast<long long>(results.size()) > k) results.erase(results.begin() + k, results.end());
  return results;
}

Json HybridRetriever::search_semantic_only(std::string_view agent_id, std::string_view query,
                                           const Json& memories, int top_k) const {
  return vector_store_->semantic_search(agent_id, query, memories, top_k);
}

Json HybridRetriever::search_keyword_only(std::string_view query, const Json& memories,
                                          int top_k) const {
  return vector_store_->keyword_search(query, memories, top_k);
}

int HybridRetriever::store_top_k(long long k) {
  // A depth of 5000000000 becomes INT_MAX. Values within int range pass unchanged.
  return static_cast<int>(std::clamp<long long>(k, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

// --- The process-wide instance ------------------------------------------------------------

namespace {

// The first check shares the lock with other readers, so calls after creation do not queue on
// each other; creating and dropping take it alone. A bare read of the pointer while another
// thread creates or drops the instance would be a data race.
std::shared_ptr<HybridRetriever> g_retriever;
std::shared_mutex g_retriever_lock;

}  // namespace

std::shared_ptr<HybridRetriever> get_retriever(std::shared_ptr<LocalVectorStore> vector_store,
                                               std::optional<RetrievalConfig> config) {
  {
    const std::shared_lock reading(g_retriever_lock);
    // Once the instance exists, callers only share the lock.
    if (g_retriever) return g_retriever;
  }
  const std::unique_lock creating(g_retriever_lock);
  // Checked again under the exclusive lock, because another thread may have created the instance
  // between the two locks. That instance is then returned and these arguments are ignored.
  if (!g_retriever) {
    g_retriever = std::make_shared<HybridRetriever>(std::move(vector_store), std::move(config));
  }
  return g_retriever;
}

void reset_retriever() {
  const std::unique_lock dropping(g_retriever_lock);
  // Only the global pointer is dropped. Copies already handed out keep their instance alive.
  g_retriever.reset();
}

}  // namespace nurvex::conversation::retrieval
