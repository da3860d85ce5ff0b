#include "coding/vfs/coding_file_node.hpp"

#include "coding/vfs/virtual_path.hpp"

namespace nurvex::coding::vfs {

common::Json CodingFileNode::to_dict() const {
  common::Json node = common::Json::object();
  node["name"] = name;
  node["path"] = trim_slashes(path);
  node["type"] = type;
  return node;
}

}  // namespace nurvex::coding::vfs
