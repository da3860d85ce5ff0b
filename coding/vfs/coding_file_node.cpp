/*
 * Serialises a node to its three public fields, with the path stripped of slashes at both ends.
 */
#include "coding/vfs/coding_file_node.hpp"

#include "common/virtual_path.hpp"

namespace nurvex::coding::vfs {

common::Json CodingFileNode::to_dict() const {
  common::Json node = common::Json::object();
  node["name"] = name;
  node["path"] = common::trim_slashes(path);
  node["type"] = type;
  return node;
}

}  // namespace nurvex::coding::vfs
