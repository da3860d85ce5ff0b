#pragma once
// One agent's chunk vectors: hash_id -> vector, in file order with new ids appended. The store
// holds them as a table over the file's mirror and journal (common/float_list_table.hpp);
// snapshots and vectors are immutable once handed out.
#include <memory>
#include <string>
#include <vector>

#include <tsl/ordered_map.h>

#include "common/float_list_table.hpp"

namespace nurvex::coding::vectors {

using VectorList = std::vector<double>;
using StoredVector = std::shared_ptr<const VectorList>;
// Vectors handed in or out by id, in order.
using AgentVectors = tsl::ordered_map<std::string, StoredVector>;
// What readers receive: a snapshot that no later write changes.
using VectorsSnapshot = std::shared_ptr<const common::FloatListTable>;

}  // namespace nurvex::coding::vectors
