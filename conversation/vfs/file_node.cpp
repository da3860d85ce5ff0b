/*
 * Turns a FileNode into the JSON object a folder listing returns, with the path's outer slashes
 * trimmed and a missing id written as null.
 */
#include "conversation/vfs/file_node.hpp"

#include "common/virtual_path.hpp"

namespace nurvex::conversation::vfs {

common::Json FileNode::to_dict() const {
  common::Json node = common::Json::object();
  node["name"] = name;
  node["path"] = common::trim_slashes(path);
  node["type"] = type;
  node["size"] = size;
  node["last_modified"] = last_modified;
  node["content_type"] = content_type;
  node["id"] = id ? common::Json(*id) : common::Json(nullptr);
  return node;
}

}  // namespace nurvex::conversation::vfs
