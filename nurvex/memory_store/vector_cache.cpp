/*
 * Keeps each agent's embedding vectors in a map keyed by agent id, each list sorted by seq and
 * holding the vector's norm, which is computed once on entry. vectors_of first compares SQLite's
 * data_version with the one it last saw and clears every list when it changed. It then returns the
 * held list, or loads it in seq order from the join of memories and memory_vectors. stored and
 * deleted patch a list already loaded, finding the place by binary search on seq; forget drops a
 * list so that the next vectors_of reloads it.
 */
#include "nurvex/memory_store/vector_cache.hpp"

#include <algorithm>
#include <utility>

#include "nurvex/memory_store/vector_blob.hpp"

namespace nurvex::memory_store {

namespace {

CachedVector cached(std::int64_t seq, embedding::Vector vector) {
  const double norm = embedding::vector_norm(vector);
  return {seq, std::move(vector), norm};
}

// Binary search needs rows sorted by seq, which the ORDER BY load and the positioned inserts in
// stored both keep.
auto position_of(std::vector<CachedVector>& rows, std::int64_t seq) {
  return std::lower_bound(
      rows.begin(), rows.end(), seq,
      [](const CachedVector& row, std::int64_t wanted) { return row.seq < wanted; });
}

}  // namespace

void VectorCache::drop_if_others_wrote(Database& db) {
  auto version = db.prepare("PRAGMA data_version");
  const std::int64_t now = version.step() ? version.column_int64(0) : -1;
  if (now != data_version_) agents_.clear();
  data_version_ = now;
}

const std::vector<CachedVector>& VectorCache::vectors_of(Database& db, std::string_view agent_id) {
  drop_if_others_wrote(db);
  if (const auto found = agents_.find(agent_id); found != agents_.end()) return found->second;
  std::vector<CachedVector> rows;
  // In the order of the agent's index, so that SQLite sorts nothing (a sort would copy every
  // vector through a temporary table).
  auto query = db.prepare(
      "SELECT m.seq, v.vector FROM memories m JOIN memory_vectors v ON v.memory_seq = m.seq "
      "WHERE m.agent_id = ? ORDER BY m.seq");
  query.bind(1, agent_id);
  while (query.step()) {
    rows.push_back(cached(query.column_int64(0),
                          embedding::create_vector(decode_vector(query.column_blob(1)))));
  }
  return agents_.emplace(std::string(agent_id), std::move(rows)).first->second;
}

void VectorCache::stored(std::string_view agent_id, std::int64_t seq, embedding::Vector vector) {
  const auto found = agents_.find(agent_id);
  if (found == agents_.end()) return;  // loaded whole when first searched
  auto& rows = found->second;
  const auto at = position_of(rows, seq);
  // A seq already held is replaced, vector and norm together, so storing a memory again never
  // lists it twice.
  if (at != rows.end() && at->seq == seq) {
    *at = cached(seq, std::move(vector));
  } else {
    rows.insert(at, cached(seq, std::move(vector)));
  }
}

void VectorCache::deleted(std::string_view agent_id, std::int64_t seq) {
  const auto found = agents_.find(agent_id);
  if (found == agents_.end()) return;
  auto& rows = found->second;
  const auto at = position_of(rows, seq);
  if (at != rows.end() && at->seq == seq) rows.erase(at);
}

void VectorCache::forget(std::string_view agent_id) {
  if (const auto found = agents_.find(agent_id); found != agents_.end()) agents_.erase(found);
}

}  // namespace nurvex::memory_store
