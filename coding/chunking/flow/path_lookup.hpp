#pragma once
// Chains of flow nodes from a tree's root down to the nodes that carry a symbol.
#include <optional>
#include <string_view>

#include "common/json.hpp"

namespace nurvex::coding::chunking::flow {

// For each node id listed under exactly `query` in the flat symbol index, the chain of node
// summaries ({"type", "content", "line"}) from the root of `tree_data` down to that node; ids
// the tree does not hold give no chain. Throws InvalidInputError for a visited node that lacks
// "type", "content", "line" or "id", or whose "children" is not a list.
common::Json retrieve_path(const common::Json& tree_data, const common::Json& index_data,
                           std::string_view query);

// The ids the flat index holds under `key`; an empty list when the index is null or empty or
// lacks the key. Throws InvalidInputError when a non-empty index is not a dictionary.
common::Json _search_bst_dict(const common::Json& node, std::string_view key);

// Depth-first, pre-order search for the node whose "id" equals target_id: the chain of
// summaries ending at it, current_path (a list, or null for none) first; nullopt when absent.
std::optional<common::Json> _find_path_to_node(const common::Json& current_node,
                                               const common::Json& target_id,
                                               const common::Json& current_path = nullptr);

}  // namespace nurvex::coding::chunking::flow
