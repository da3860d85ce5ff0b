#pragma once
// One agent's chunk vectors as the store holds them: hash_id -> vector, in file order with new
// ids appended. Maps and vectors are immutable once handed out; a change builds a new map.
#include <memory>
#include <string>
#include <vector>

#include <tsl/ordered_map.h>

namespace nurvex::coding::vectors {

using VectorList = std::vector<double>;
using StoredVector = std::shared_ptr<const VectorList>;
using AgentVectors = tsl::ordered_map<std::string, StoredVector>;
// What readers receive: a snapshot that no later write changes.
using VectorsSnapshot = std::shared_ptr<const AgentVectors>;

}  // namespace nurvex::coding::vectors
