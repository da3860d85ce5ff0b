#pragma once
// The stored chunks a search scores, with everything about them that does not depend on the
// question, and the list of them an unfiltered search made, kept for the next searches.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coding/retrieval/chunk_analysis.hpp"
#include "coding/store/coding_context_store.hpp"
#include "coding/vectors/agent_vectors.hpp"
#include "common/json.hpp"

namespace nurvex::coding::retrieval {

struct Candidate {
  std::size_t file = 0;   // index of its file context (its record)
  std::size_t chunk = 0;  // index of the chunk in the record's "chunks"
  std::string_view file_path;
  ChunkFields fields;
  std::uint64_t fingerprint = 0;
  std::shared_ptr<const ChunkAnalysis> analysis;
  common::FloatList vector;  // no data when the chunk has no stored vector
  double vector_magnitude = 1.0;
};

// Every scorable chunk of the agent's file contexts, resolved against its vectors. It points
// into both snapshots (and keeps them), so it holds for exactly those snapshot objects: while the
// store and the vector store still hand them out, nothing on disk has changed since.
struct ResolvedCandidates {
  store::RecordsSnapshot records;
  vectors::VectorsSnapshot vectors;
  std::vector<std::string_view> file_paths;  // of each file context
  std::vector<Candidate> candidates;
  std::size_t stored_chunks = 0;  // stored chunks, scorable or not

  bool made_from(const store::RecordsSnapshot& current_records,
                 const vectors::VectorsSnapshot& current_vectors) const {
    return current_records && current_vectors && records == current_records &&
           vectors == current_vectors;
  }
};

}  // namespace nurvex::coding::retrieval
