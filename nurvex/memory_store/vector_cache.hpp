#pragma once
// The vectors of an agent's memories, held in memory between searches: a semantic search
// compares the query with every vector of the agent, and reading them all from the database
// for each search would cost more than comparing them. The cache follows this connection's own
// writes as it makes them and drops everything when another connection has written since it
// last looked (SQLite's data_version), so it never gives what the database no longer holds.
// Callers hold the store's lock.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "embedding/plain_vector.hpp"
#include "nurvex/memory_store/sqlite_db.hpp"

namespace nurvex::memory_store {

struct CachedVector {
  std::int64_t seq = 0;  // the memory's ordering number
  embedding::Vector vector;
  double norm = 0.0;
};

class VectorCache {
 public:
  // The agent's vectors, by ordering number; loaded from the database when not held. The
  // caller holds a read transaction, so what is loaded is one consistent state.
  const std::vector<CachedVector>& vectors_of(Database& db, std::string_view agent_id);

  // What this connection has committed: a stored vector, a deleted memory, or changes to the
  // agent's memories that are simpler to load again than to follow.
  void stored(std::string_view agent_id, std::int64_t seq, embedding::Vector vector);
  void deleted(std::string_view agent_id, std::int64_t seq);
  void forget(std::string_view agent_id);

 private:
  void drop_if_others_wrote(Database& db);

  std::map<std::string, std::vector<CachedVector>, std::less<>> agents_;
  std::int64_t data_version_ = -1;
};

}  // namespace nurvex::memory_store
