/*
 * Answers symbol queries against a skeleton shaped like the output of FlowNode::to_dict and
 * BSTIndex::to_dict. The flat index maps a symbol to node ids. Each id is then found in the tree
 * by a depth-first search that records a summary of every node on the way down. retrieve_path does
 * the index lookup first, then runs one tree search per id, keeping the ids' order and skipping
 * ids that are not found. Malformed nodes or index values raise InvalidInputError as soon as they
 * are met.
 */
#include "coding/chunking/flow/path_lookup.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/python.hpp"

namespace nurvex::coding::chunking::flow {

namespace {

// Every key a node must have goes through here; a node that is not a dictionary fails before any
// lookup.
const common::Json& required(const common::Json& node, const char* key) {
  if (!node.is_object()) {
    throw InvalidInputError(std::string("flow node is not a dictionary (") + node.type_name() +
                            ")");
  }
  const auto found = node.find(std::string(key));
  if (found == node.end()) {
    throw InvalidInputError(std::string("flow node lacks \"") + key + "\"");
  }
  return *found;
}

common::Json node_summary(const common::Json& node) {
  // Only these three fields go into a chain entry; id, scope and children are left out.
  return common::Json{{"type", required(node, "type")},
                      {"content", required(node, "content")},
                      {"line", required(node, "line")}};
}

}  // namespace

common::Json retrieve_path(const common::Json& tree_data, const common::Json& index_data,
                           std::string_view query) {
  common::Json chains = common::Json::array();
  const common::Json ids = _search_bst_dict(index_data, query);
  // An index entry that is not a list, such as a text stored under the symbol, is rejected instead
  // of being walked.
  if (!ids.is_array()) {
    throw InvalidInputError(std::string("symbol index entry is not a list (") + ids.type_name() +
                            ")");
  }
  // Each id is searched from the root separately, so k ids cost k walks of the tree, and an id
  // listed twice gives its chain twice.
  for (const common::Json& id : ids) {
    if (auto chain = _find_path_to_node(tree_data, id)) chains.push_back(std::move(*chain));
  }
  return chains;
}

common::Json _search_bst_dict(const common::Json& node, std::string_view key) {
  // Any index that common::truthy rejects, such as null or an empty dictionary, is treated as
  // holding no symbols.
  if (!common::truthy(node)) return common::Json::array();
  if (!node.is_object()) {
    throw InvalidInputError(std::string("symbol index is not a dictionary (") + node.type_name() +
                            ")");
  }
  const auto found = node.find(std::string(key));
  // The stored value is returned as it is; retrieve_path checks that it is a list.
  return found == node.end() ? common::Json::array() : *found;
}

// A loop over an explicit stack instead of recursion: the tree comes from outside and may be
// deep. The visiting order is the recursive pre-order, first match wins.
std::optional<common::Json> _find_path_to_node(const common::Json& current_node,
                                               const common::Json& target_id,
                                               const common::Json& current_path) {
  std::vector<common::Json> chain;
  // A given starting path is copied in front, so every returned chain begins with those entries.
  if (current_path.is_array()) {
    chain.assign(current_path.begin(), current_path.end());
  } else if (!current_path.is_null()) {
    throw InvalidInputError("current path is not a list");
  }
  const std::size_t base_depth = chain.size();

  struct Pending {
    const common::Json* node;
    std::size_t depth;  // steps above it in the chain
  };
  std::vector<Pending> pending{{&current_node, base_depth}};
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    // Cutting the chain back to the node's depth drops the branch just finished. For example,
    // after [root, a, a1], a sibling b at depth 1 cuts the chain to [root] before its own summary
    // is added.
    chain.resize(next.depth);
    chain.push_back(node_summary(*next.node));
    // The summary is added before the id check, so the matched node's own summary ends its chain.
    if (required(*next.node, "id") == target_id) return common::Json(chain);

    const auto children = next.node->find("children");
    if (children == next.node->end()) continue;
    if (!children->is_array()) {
      throw InvalidInputError(std::string("flow node children are not a list (") +
                              children->type_name() + ")");
    }
    // Children are pushed last to first so that the first child pops next, which matches a
    // recursive left-to-right pre-order.
    for (auto child = children->rbegin(); child != children->rend(); ++child) {
      pending.push_back({&*child, next.depth + 1});
    }
  }
  return std::nullopt;
}

}  // namespace nurvex::coding::chunking::flow
