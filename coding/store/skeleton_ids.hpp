#pragma once
// A file stored again keeps the node ids its stored skeleton gave the same nodes. The ids are
// random and nothing reads them but the skeleton itself, so keeping them changes nothing a
// reader can tell from fresh ones, while the skeleton text of an unchanged file stays as it is
// and that of an edited file changes where its nodes did: storing the file again writes what
// changed instead of the whole record.
#include <string_view>

#include "common/json.hpp"

namespace nurvex::coding::store::detail {

using common::Json;

// Gives each node of `skeleton` (as the tree builder makes it) that the `stored` skeleton text
// holds with the same type, content, line and scope the stored node's id, in the tree and in
// the index; a node met several times takes the stored ones' ids in order. Leaves `skeleton`
// as it is when `stored` is no skeleton with a tree, or when the ids would not all differ.
// Returns whether it gave any node a stored id.
bool keep_stored_node_ids(Json& skeleton, std::string_view stored);

}  // namespace nurvex::coding::store::detail
