// Dropping the vectors that no stored chunk uses any longer: those of chunks that a file indexed
// again, removed or renamed left behind.
#include <string_view>
#include <unordered_set>

#include "coding/api/coding_api.hpp"

namespace nurvex::coding::api {

std::size_t CodingAPI::drop_unused_vectors(std::string_view agent_id,
                                           const vectors::VectorsSnapshot& stored_before) {
  std::lock_guard guard(lock_);
  if (!stored_before || stored_before->empty()) return 0;
  const store::RecordsSnapshot records = store_.load_records(agent_id);
  // Views into the records, which the snapshot keeps.
  std::unordered_set<std::string_view> used;
  std::size_t chunks = 0;
  for (std::size_t i = 0; i < records->size(); ++i) chunks += records->summary(i).chunks.size();
  used.reserve(chunks);
  for (std::size_t i = 0; i < records->size(); ++i) {
    for (const store::ChunkSummary& chunk : records->summary(i).chunks) {
      if (!chunk.key.empty()) used.insert(chunk.key);
      if (chunk.fields.vector_key != chunk.key && !chunk.fields.vector_key.empty()) {
        used.insert(chunk.fields.vector_key);
      }
    }
  }
  return vector_store_.delete_vectors_if(agent_id, [&](std::string_view hash_id) {
    return used.count(hash_id) == 0 && stored_before->contains(hash_id);
  });
}

}  // namespace nurvex::coding::api
