#include "coding/chunking/flow/flow_node.hpp"

#include "common/hash.hpp"

namespace nurvex::coding::chunking::flow {

FlowNode::FlowNode(std::string node_type, std::string content_, std::int64_t line_number_,
                   std::vector<std::string> scope_variables_)
    : id(common::uuid4().substr(0, 8)),
      type(std::move(node_type)),
      content(std::move(content_)),
      line_number(line_number_),
      scope_variables(std::move(scope_variables_)) {}

void FlowNode::add_child(std::shared_ptr<FlowNode> child) {
  child->parent_id = id;
  children.push_back(std::move(child));
}

common::Json FlowNode::to_dict() const {
  common::Json child_forms = common::Json::array();
  for (const auto& child : children) child_forms.push_back(child->to_dict());
  return common::Json{{"id", id},
                      {"type", type},
                      {"content", content},
                      {"line", line_number},
                      {"scope", scope_variables},
                      {"children", std::move(child_forms)}};
}

}  // namespace nurvex::coding::chunking::flow
