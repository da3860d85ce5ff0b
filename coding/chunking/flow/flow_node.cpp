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
  child_forms.get_ref<common::Json::array_t&>().reserve(children.size());
  for (const auto& child : children) child_forms.push_back(child->to_dict());
  // Built member by member: an initializer list would copy each node's form (a file of
  // hundreds of thousands of chunks has as many nodes).
  common::Json form = common::Json::object();
  auto& members = form.get_ref<common::Json::object_t&>();
  members.reserve(6);
  members.emplace_back("id", id);
  members.emplace_back("type", type);
  members.emplace_back("content", content);
  members.emplace_back("line", line_number);
  members.emplace_back("scope", scope_variables);
  members.emplace_back("children", std::move(child_forms));
  return form;
}

}  // namespace nurvex::coding::chunking::flow
