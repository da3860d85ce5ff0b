#pragma once
// Which texts ingesting files one after another (CodingMemoryBuilder::process_file_chunks) will
// send to the embedding service, told before the files are ingested, for a caller that embeds
// them ahead of time so that ingestion finds them in the client's cache. Files are shown in the
// order they will be ingested. A chunk's text is embedded unless its key had a vector when the
// plan was made (stored for the agent, or in the chunk registry) or a chunk of an earlier file
// has that key: that file's ingestion stores the vector (and should the service fail it, the
// later ingestion embeds it itself, as it would anyway). A chunk without a key is embedded each
// time, as ingestion does.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "coding/builder/coding_memory_builder.hpp"

namespace nurvex::coding::builder {

class EmbeddingPlan {
 public:
  // Reads what the agent's vectors hold now, and the chunk registry when the first file is
  // shown (a run with nothing to index does not read it). A stored vector of another size than
  // `service_dimension` (when known) counts as missing, as ingestion counts it.
  EmbeddingPlan(const CodingMemoryBuilder& builder, std::string_view agent_id,
                std::optional<long long> service_dimension = std::nullopt);

  // The texts ingesting these chunks (one file's, in the order files are ingested) will embed, in
  // chunk order. Throws what ingestion would for chunks it cannot take (InvalidInputError).
  std::vector<std::string> texts_to_embed(const Json& chunks);

 private:
  const CodingMemoryBuilder& builder_;
  vectors::VectorsSnapshot initial_vectors_;  // the agent's vectors when the plan was made
  std::optional<long long> service_dimension_;
  void read_registry();

  // Keys with a vector in the registry, or given one by an earlier file.
  std::unordered_set<std::string> keys_;
  bool registry_read_ = false;
};

}  // namespace nurvex::coding::builder
