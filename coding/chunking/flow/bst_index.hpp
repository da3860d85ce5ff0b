#pragma once
// A file's symbol index: an unbalanced binary search tree from symbol to flow node ids.
// Its flat form lists the symbols in pre-order, and that order reaches the stored symbol
// index, so the tree is never rebalanced. Every walk is a loop: keys that arrive sorted form
// a chain as deep as the number of keys.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/json.hpp"

namespace nurvex::coding::chunking::flow {

struct BSTNode {
  BSTNode(std::string key, std::vector<std::string> value);
  // Tears the subtrees down iteratively, so a long chain cannot exhaust the stack.
  ~BSTNode();
  BSTNode(const BSTNode&) = delete;
  BSTNode& operator=(const BSTNode&) = delete;

  std::string key;
  std::vector<std::string> value;  // node ids in order of first insertion, no repeats
  // The ids of `value`, so that adding one costs the same however many share the key (a
  // keyword such as "function" is carried by every chunk of a large file).
  std::unordered_set<std::string> ids;
  std::unique_ptr<BSTNode> left;   // keys ordering before `key` (by code point)
  std::unique_ptr<BSTNode> right;  // keys ordering after `key`
};

class BSTIndex {
 public:
  BSTIndex() = default;
  BSTIndex(BSTIndex&&) noexcept = default;
  BSTIndex& operator=(BSTIndex&&) noexcept = default;

  // Records that the flow node `node_id` carries the symbol `key` (case-sensitive, untrimmed).
  void insert(const std::string& key, const std::string& node_id);
  // The node ids recorded under exactly `key`; empty when absent.
  std::vector<std::string> search(std::string_view key) const;
  // Every key with its id list, keys in pre-order of the tree.
  common::Json to_dict() const;

  std::unique_ptr<BSTNode> root;

 private:
  static void _insert_recursive(BSTNode& node, const std::string& key, const std::string& node_id);
  static std::vector<std::string> _search_recursive(const BSTNode* node, std::string_view key);
  static void _flatten(const BSTNode* node, common::Json& flat_index);
};

}  // namespace nurvex::coding::chunking::flow
