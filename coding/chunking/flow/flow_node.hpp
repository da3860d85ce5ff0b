#pragma once
// One node of a file's code flow tree.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace nurvex::coding::chunking::flow {

class FlowNode {
 public:
  // A new node with a fresh id (the first 8 hex digits of a random UUID), no children and
  // no parent.
  FlowNode(std::string node_type, std::string content, std::int64_t line_number,
           std::vector<std::string> scope_variables = {});

  // Sets the child's parent_id to this node's id and appends it; repeats are not checked.
  void add_child(std::shared_ptr<FlowNode> child);

  // {"id", "type", "content", "line", "scope", "children"}, children's forms included.
  common::Json to_dict() const;

  std::string id;
  std::string type;  // "start", "processing" or "end"
  std::string content;
  std::int64_t line_number;
  std::vector<std::shared_ptr<FlowNode>> children;
  std::optional<std::string> parent_id;
  std::vector<std::string> scope_variables;
};

}  // namespace nurvex::coding::chunking::flow
