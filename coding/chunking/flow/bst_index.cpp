/*
 * Keeps the symbol index as a binary search tree keyed by symbol, where each node holds its flow
 * node ids in first-insertion order and a set beside them that turns away repeats. insert either
 * starts the root or walks down by byte comparison. The walk ends at an equal key, where the id is
 * added once, or at an empty child slot, where a new node is linked in. search follows the same
 * path and returns a copy of the id list. to_dict lists the nodes in pre-order into a JSON object.
 * Every walk, like the destructor, runs as a loop or over an explicit stack.
 */
#include "coding/chunking/flow/bst_index.hpp"

namespace nurvex::coding::chunking::flow {

BSTNode::BSTNode(std::string key_, std::vector<std::string> value_)
    : key(std::move(key_)), value(std::move(value_)), ids(value.begin(), value.end()) {}

BSTNode::~BSTNode() {
  // Subtrees are moved into this stack. Each popped node has its children detached before it is
  // destroyed at the end of its iteration, so no destructor call nests another.
  std::vector<std::unique_ptr<BSTNode>> pending;
  if (left) pending.push_back(std::move(left));
  if (right) pending.push_back(std::move(right));
  while (!pending.empty()) {
    std::unique_ptr<BSTNode> node = std::move(pending.back());
    pending.pop_back();
    if (node->left) pending.push_back(std::move(node->left));
    if (node->right) pending.push_back(std::move(node->right));
  }
}

void BSTIndex::insert(const std::string& key, const std::string& node_id) {
  if (!root) {
    root = std::make_unique<BSTNode>(key, std::vector<std::string>{node_id});
    return;
  }
  _insert_recursive(*root, key, node_id);
}

// std::string compares bytes as unsigned, which orders UTF-8 text by code point.
void BSTIndex::_insert_recursive(BSTNode& start, const std::string& key,
                                 const std::string& node_id) {
  BSTNode* node = &start;
  while (true) {
    const int order = key.compare(node->key);
    if (order == 0) {
      // A repeated id for the same key is ignored: the set reports no insertion and value stays as
      // it is, so inserting ("f", "a") twice gives ["a"].
      if (node->ids.insert(node_id).second) node->value.push_back(node_id);
      return;
    }
    // This is a reference to the child pointer itself, so assigning a new node to it links that
    // node into the tree.
    std::unique_ptr<BSTNode>& next = order < 0 ? node->left : node->right;
    if (!next) {
      next = std::make_unique<BSTNode>(key, std::vector<std::string>{node_id});
      return;
    }
    node = next.get();
  }
}

std::vector<std::string> BSTIndex::search(std::string_view key) const {
  return _search_recursive(root.get(), key);
}

std::vector<std::string> BSTIndex::_search_recursive(const BSTNode* node, std::string_view key) {
  while (node != nullptr) {
    const int order = key.compare(node->key);
    if (order == 0) return node->value;
    node = order < 0 ? node->left.get() : node->right.get();
  }
  return {};
}

common::Json BSTIndex::to_dict() const {
  common::Json flat_index = common::Json::object();
  _flatten(root.get(), flat_index);
  return flat_index;
}

void BSTIndex::_flatten(const BSTNode* node, common::Json& flat_index) {
  // Keys are unique, so entries are appended directly: the ordered object's own insert would
  // search every key already present.
  // The nodes are listed first so the object is sized once: growing it copies every entry.
  std::vector<const BSTNode*> order;
  std::vector<const BSTNode*> pending;
  if (node != nullptr) pending.push_back(node);
  while (!pending.empty()) {
    const BSTNode* current = pending.back();
    pending.pop_back();
    order.push_back(current);
    // Right is pushed before left so that left pops first, which gives pre-order: the node, then
    // its left subtree, then its right subtree.
    if (current->right) pending.push_back(current->right.get());
    if (current->left) pending.push_back(current->left.get());
  }
  auto& entries = flat_index.get_ref<common::Json::object_t&>();
  entries.reserve(entries.size() + order.size());
  for (const BSTNode* current : order) entries.emplace_back(current->key, common::Json(current->value));
}

}  // namespace nurvex::coding::chunking::flow
