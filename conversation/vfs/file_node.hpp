#pragma once
// One node of the conversation folder view. Nodes are built for one answer and dropped.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/time.hpp"

namespace nurvex::conversation::vfs {

struct FileNode {
  std::string name;
  std::string path;
  std::string type;  // "file" or "directory"
  std::int64_t size = 0;
  std::string last_modified = common::now_local_iso();  // each node takes its own time
  std::string content_type = "file";
  std::optional<std::string> id = std::nullopt;

  // {"name", "path", "type", "size", "last_modified", "content_type", "id"}: the path without
  // "/" at either end, every other value as it is (a missing id as null).
  common::Json to_dict() const;

  friend bool operator==(const FileNode&, const FileNode&) = default;
};

}  // namespace nurvex::conversation::vfs
