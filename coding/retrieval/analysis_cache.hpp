#pragma once
// Per-agent memory of chunk analyses and vector norms between searches. An analysis is found
// by the fingerprint of the stored fields it was made from and used only when those fields are
// still exactly the same, so an edited record is analysed afresh; a norm belongs to the
// immutable stored vector it was computed for.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "coding/retrieval/chunk_analysis.hpp"
#include "coding/retrieval/scoring_candidates.hpp"
#include "coding/vectors/agent_vectors.hpp"
#include "common/json.hpp"

namespace nurvex::coding::retrieval {

// One agent's cached analyses. Every member is guarded by `mutex`; analyses themselves are
// immutable and may be read without it.
struct AgentAnalyses {
  std::mutex mutex;
  Vocabulary vocabulary;
  std::unordered_multimap<std::uint64_t, std::shared_ptr<const ChunkAnalysis>> chunks;
  // Keyed by where the stored vector's numbers lie; the list keeps them there.
  std::unordered_map<const double*, std::pair<common::FloatList, double>> norms;
  // The candidates of the last unfiltered search whose snapshots were new.
  std::shared_ptr<const ResolvedCandidates> resolved;

  // The cached analysis made from exactly these fields, or nullptr. Caller holds mutex.
  std::shared_ptr<const ChunkAnalysis> find(std::uint64_t fingerprint,
                                            const ChunkSource& source) const;
  // The kept candidates when they were made from these very snapshots, else nullptr (and
  // they are dropped). Caller holds mutex.
  std::shared_ptr<const ResolvedCandidates> resolved_from(const store::RecordsSnapshot& records,
                                                          const vectors::VectorsSnapshot& vectors);
};

class AnalysisCache {
 public:
  // At most this many agents are remembered; the least recently searched one is dropped.
  static constexpr std::size_t MAX_AGENTS = 16;

  // The agent's analyses, created empty on first use. Holders keep them alive even when the
  // agent is dropped meanwhile.
  std::shared_ptr<AgentAnalyses> agent(std::string_view agent_id);

 private:
  std::mutex mutex_;
  std::list<std::pair<std::string, std::shared_ptr<AgentAnalyses>>> agents_;  // most recent first
};

}  // namespace nurvex::coding::retrieval
