#include "conversation/retrieval/hybrid_retriever.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "common/errors.hpp"
#include "common/python.hpp"
#include "conversation/retrieval/hit_fields.hpp"
#include "conversation/retrieval/vector_store_binding.hpp"

namespace nurvex::conversation::retrieval {

using common::Json;

HybridRetriever::HybridRetriever(std::shared_ptr<MemorySearch> vector_store,
                                 std::optional<RetrievalConfig> config, WallClock clock)
    : vector_store_(vector_store ? std::move(vector_store) : process_vector_store()),
      config_(config.value_or(RetrievalConfig{})),
      clock_(clock ? std::move(clock) : WallClock(common::now_wall)) {}

Json HybridRetriever::retrieve(std::string_view agent_id, std::string_view query,
                               const Json& memories, std::optional<long long> top_k,
                               std::optional<bool> enable_reflection) const {
  const long long k = top_k.value_or(0) != 0 ? *top_k : config_.final_top_k;
  if (k < 0) throw InvalidInputError("The number of results must not be negative");
  if (!common::truthy(memories)) return Json::array();

  const Json analysis = _analyze_query(query);
  const long long k_dyn = _compute_dynamic_k(analysis, k);
  Json results = vector_store_->hybrid_search(agent_id, query, memories, k_dyn,
                                              config_.semantic_weight, config_.keyword_weight);
  require_hit_list(results);
  if (!common::get_array(analysis, "persons").empty() ||
      common::find_key(analysis, "time_filter") != nullptr) {
    results = _apply_symbolic_filter(std::move(results), analysis);
  }
  if (enable_reflection.value_or(config_.enable_reflection) &&
      static_cast<long long>(results.size()) < k) {
    results = _retrieve_with_reflection(agent_id, query, memories, std::move(results), analysis, k);
  }
  if (static_cast<long long>(results.size()) > k) results.erase(results.begin() + k, results.end());
  return results;
}

Json HybridRetriever::search_semantic_only(std::string_view agent_id, std::string_view query,
                                           const Json& memories, long long top_k) const {
  return vector_store_->semantic_search(agent_id, query, memories, top_k);
}

Json HybridRetriever::search_keyword_only(std::string_view query, const Json& memories,
                                          long long top_k) const {
  return vector_store_->keyword_search(query, memories, top_k);
}

// --- The process-wide instance ------------------------------------------------------------

namespace {

// Read without the lock on the fast path, so it is atomic; created and dropped under the lock.
std::atomic<std::shared_ptr<HybridRetriever>> g_retriever;
std::mutex g_retriever_lock;

}  // namespace

std::shared_ptr<HybridRetriever> get_retriever(std::shared_ptr<MemorySearch> vector_store,
                                               std::optional<RetrievalConfig> config) {
  if (std::shared_ptr<HybridRetriever> current = g_retriever.load()) return current;
  const std::lock_guard lock(g_retriever_lock);
  if (std::shared_ptr<HybridRetriever> current = g_retriever.load()) return current;
  auto created = std::make_shared<HybridRetriever>(std::move(vector_store), std::move(config));
  g_retriever.store(created);
  // The instance built here, even when a reset has dropped it meanwhile.
  return created;
}

void reset_retriever() {
  const std::lock_guard lock(g_retriever_lock);
  g_retriever.store(nullptr);
}

}  // namespace nurvex::conversation::retrieval
