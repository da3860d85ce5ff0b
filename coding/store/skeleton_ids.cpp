/*
 * Carries node ids over from a stored skeleton to a freshly built one. Both trees are walked with
 * parents first. Each stored node's id is queued under a key made of its type, content, line and
 * scope. Each new node, in walk order, takes the next queued id for its key. Ids go into the tree
 * only when every new node has an id and the final ids all differ. The skeleton's index lists then
 * have each fresh id swapped for the kept one.
 */
#include "coding/store/skeleton_ids.hpp"

#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/errors.hpp"
#include "common/python.hpp"

namespace nurvex::coding::store::detail {

namespace {

// What tells a node apart from the others of its file, its id left out.
std::string node_key(const Json& node) {
  // A missing field becomes "-". A present one is dumped as one-line JSON, so a string "-" keeps
  // its quotes and differs from a missing field.
  std::string key;
  for (const char* name : {"type", "content", "line", "scope"}) {
    const Json* value = common::find_key(node, name);
    key += value ? common::dump_json(*value, common::JsonStyle::OneLine) : "-";
    key += '\n';
  }
  return key;
}

// Every node of the tree, parents before their children.
void collect_nodes(Json& node, std::vector<Json*>& nodes) {
  // A non-object node is skipped together with everything below it.
  if (!node.is_object()) return;
  nodes.push_back(&node);
  const auto children = node.find("children");
  if (children == node.end() || !children->is_array()) return;
  for (Json& child : *children) collect_nodes(child, nodes);
}

Json* tree_of(Json& skeleton) {
  if (!skeleton.is_object()) return nullptr;
  const auto tree = skeleton.find("tree");
  return tree != skeleton.end() && tree->is_object() ? &*tree : nullptr;
}

// Gives an empty string for a missing or non-string id; callers treat that as no id.
std::string text_id(const Json& node) {
  const Json* id = common::find_key(node, "id");
  return id && id->is_string() ? id->get<std::string>() : std::string();
}

}  // namespace

bool keep_stored_node_ids(Json& skeleton, std::string_view stored) {
  Json* tree = tree_of(skeleton);
  if (!tree || stored.empty()) return false;
  Json old_skeleton;
  // Stored text that does not parse counts as nothing to match, not as an error.
  try {
    old_skeleton = common::parse_json(stored);
  } catch (const Error&) {
    return false;
  }
  Json* old_tree = tree_of(old_skeleton);
  if (!old_tree) return false;

  std::vector<Json*> old_nodes;
  collect_nodes(*old_tree, old_nodes);
  // The queue handles repeats. Say two stored nodes share a key with ids a then b: the first new
  // node with that key gets a, the second gets b, and a third keeps its fresh id.
  std::unordered_map<std::string, std::deque<std::string>> stored_ids;
  for (const Json* node : old_nodes) {
    std::string id = text_id(*node);
    if (!id.empty()) stored_ids[node_key(*node)].push_back(std::move(id));
  }

  std::vector<Json*> nodes;
  collect_nodes(*tree, nodes);
  std::unordered_map<std::string, std::string> renamed;  // fresh id -> kept id
  std::unordered_set<std::string> ids;
  std::vector<std::string> final_ids(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::string fresh = text_id(*nodes[i]);
    // This runs before anything is written, so returning here leaves the skeleton unchanged.
    if (fresh.empty()) return false;
    final_ids[i] = fresh;
    const auto found = stored_ids.find(node_key(*nodes[i]));
    if (found != stored_ids.end() && !found->second.empty()) {
      final_ids[i] = std::move(found->second.front());
      found->second.pop_front();
      // The renamed map drives the index rewrite, and two nodes with one fresh id would make it
      // ambiguous.
      if (!renamed.emplace(fresh, final_ids[i]).second) return false;  // two fresh ids alike
    }
    // A kept id may equal another node's fresh id; any clash gives up.
    if (!ids.insert(final_ids[i]).second) return false;
  }
  if (renamed.empty()) return false;

  // Ids are written only after every check passed.
  for (std::size_t i = 0; i < nodes.size(); ++i) (*nodes[i])["id"] = final_ids[i];
  const auto index = skeleton.find("index");
  if (index == skeleton.end() || !index->is_object()) return true;
  // Non-array values, non-string entries and ids that were not renamed stay as they are.
  for (Json& node_ids : *index) {
    if (!node_ids.is_array()) continue;
    for (Json& id : node_ids) {
      if (!id.is_string()) continue;
      if (const auto it = renamed.find(id.get_ref<const std::string&>()); it != renamed.end()) {
        id = it->second;
      }
    }
  }
  return true;
}

}  // namespace nurvex::coding::store::detail
