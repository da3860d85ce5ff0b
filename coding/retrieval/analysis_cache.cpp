/*
 * Lookups in one agent's cached analyses, and a bounded list of agents kept in order of most
 * recent use.
 */
#include "coding/retrieval/analysis_cache.hpp"

namespace nurvex::coding::retrieval {

std::shared_ptr<const ChunkAnalysis> AgentAnalyses::find(std::uint64_t fingerprint,
                                                         const ChunkSource& source) const {
  // Several analyses may share a fingerprint. Only one made from identical fields is returned, so
  // two chunks whose fingerprints collide never get each other's analysis.
  const auto [begin, end] = chunks.equal_range(fingerprint);
  for (auto it = begin; it != end; ++it) {
    if (it->second->made_from(source)) return it->second;
  }
  return nullptr;
}

std::shared_ptr<const ResolvedCandidates> AgentAnalyses::resolved_from(
    const store::RecordsSnapshot& records, const vectors::VectorsSnapshot& vectors) {
  // A stale entry is dropped here so it stops holding the old snapshots.
  if (resolved && !resolved->made_from(records, vectors)) resolved.reset();
  return resolved;
}

std::shared_ptr<AgentAnalyses> AnalysisCache::agent(std::string_view agent_id) {
  std::lock_guard guard(mutex_);
  for (auto it = agents_.begin(); it != agents_.end(); ++it) {
    if (it->first == agent_id) {
      // splice moves the hit's node to the front without copying it, which keeps the list ordered
      // by recency.
      agents_.splice(agents_.begin(), agents_, it);
      return agents_.front().second;
    }
  }
  agents_.emplace_front(std::string(agent_id), std::make_shared<AgentAnalyses>());
  // When a 17th agent arrives, the least recent one is dropped. Its analyses live on in any
  // shared_ptr still held.
  if (agents_.size() > MAX_AGENTS) agents_.pop_back();
  return agents_.front().second;
}

}  // namespace nurvex::coding::retrieval
