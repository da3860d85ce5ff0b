// Dropping the vectors that no stored chunk uses any longer: those of chunks that a file indexed
// again, removed or renamed left behind.
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "coding/api/coding_api.hpp"
#include "common/parallel_for.hpp"

namespace nurvex::coding::api {

std::size_t CodingAPI::drop_unused_vectors(std::string_view agent_id,
                                           const vectors::VectorsSnapshot& stored_before) {
  std::lock_guard guard(lock_);
  if (!stored_before || stored_before->empty()) return 0;
  const store::RecordsSnapshot records = store_.load_records(agent_id);
  // Views into the records, which the snapshot keeps: each record's at its own place, gathered
  // on several threads (a large store holds hundreds of thousands).
  const auto chunk_keys = [](const store::ChunkSummary& chunk, auto&& take) {
    if (!chunk.key.empty()) take(chunk.key);
    if (chunk.fields.vector_key != chunk.key && !chunk.fields.vector_key.empty()) {
      take(chunk.fields.vector_key);
    }
  };
  std::vector<std::size_t> first_key(records->size() + 1, 0);
  for (std::size_t i = 0; i < records->size(); ++i) {
    std::size_t count = 0;
    for (const store::ChunkSummary& chunk : records->summary(i).chunks) {
      chunk_keys(chunk, [&count](std::string_view) { ++count; });
    }
    first_key[i + 1] = first_key[i] + count;
  }
  std::vector<std::string_view> keys(first_key.back());
  common::parallel_for(records->size(), 64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      std::size_t at = first_key[i];
      for (const store::ChunkSummary& chunk : records->summary(i).chunks) {
        chunk_keys(chunk, [&](std::string_view key) { keys[at++] = key; });
      }
    }
  });
  // Most runs leave none unused: when every vector stored now is some chunk's, nothing is dropped.
  const vectors::VectorsSnapshot stored_now = vector_store_._load_vectors(agent_id);
  if (stored_now->count_held(keys) == stored_now->size()) return 0;
  // In shards by hash, each gathered on its own thread: a large store uses hundreds of
  // thousands of vectors.
  constexpr std::size_t SHARDS = 64;
  const std::hash<std::string_view> hash;
  std::vector<std::size_t> shard_of(keys.size());
  common::parallel_for(keys.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) shard_of[k] = hash(keys[k]) % SHARDS;
  });
  std::vector<std::unordered_set<std::string_view>> used(SHARDS);
  common::parallel_for(SHARDS, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t s = begin; s < end; ++s) {
      used[s].reserve(2 * keys.size() / SHARDS);
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (shard_of[k] == s) used[s].insert(keys[k]);
      }
    }
  });
  return vector_store_.delete_vectors_if(agent_id, [&](std::string_view hash_id) {
    return used[hash(hash_id) % SHARDS].count(hash_id) == 0 && stored_before->contains(hash_id);
  });
}

}  // namespace nurvex::coding::api
