#pragma once
// The stored chunks a search scores, with everything about them that does not depend on the
// question, and the list of them an unfiltered search made, kept for the next searches.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coding/retrieval/chunk_analysis.hpp"
#include "coding/vectors/agent_vectors.hpp"
#include "common/json.hpp"

namespace nurvex::coding::retrieval {

struct Candidate {
  const common::Json* chunk = nullptr;
  std::size_t file = 0;  // index of its file context
  const std::string* file_path = nullptr;
  ChunkFields fields;
  std::uint64_t fingerprint = 0;
  std::shared_ptr<const ChunkAnalysis> analysis;
  common::FloatList vector;  // no data when the chunk has no stored vector
  double vector_magnitude = 1.0;
};

// Every scorable chunk of the agent's file contexts, resolved against its vectors. It points
// into both snapshots, so it holds for exactly those snapshot objects: while the store and the
// vector store still hand them out, nothing on disk has changed since.
struct ResolvedCandidates {
  std::weak_ptr<const common::Json> contexts;
  std::weak_ptr<const common::FloatListTable> vectors;
  std::vector<std::string> file_paths;  // of each file context; candidates point into it
  std::vector<Candidate> candidates;
  std::size_t stored_chunks = 0;  // stored chunks, scorable or not

  bool made_from(const std::shared_ptr<const common::Json>& current_contexts,
                 const vectors::VectorsSnapshot& current_vectors) const {
    return current_contexts && current_vectors && contexts.lock() == current_contexts &&
           vectors.lock() == current_vectors;
  }
};

}  // namespace nurvex::coding::retrieval
