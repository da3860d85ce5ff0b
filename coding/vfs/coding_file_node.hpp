#pragma once
// One node of the coding folder view. Only its name, path and type ever leave the folder view
// (to_dict); the other fields describe the node for code that holds the record itself.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/time.hpp"

namespace nurvex::coding::vfs {

struct CodingFileNode {
  std::string name;
  std::string path;
  std::string type;  // "directory" or "file"
  std::int64_t size = 0;
  std::string last_modified = common::now_local_iso();  // each record takes its own time
  std::string content_type = "file";
  std::optional<std::string> id = std::nullopt;
  std::optional<std::string> language = std::nullopt;
  std::int64_t line_count = 0;
  std::int64_t token_estimate = 0;

  // {"name", "path" (without "/" at either end), "type"}.
  common::Json to_dict() const;

  friend bool operator==(const CodingFileNode&, const CodingFileNode&) = default;
};

}  // namespace nurvex::coding::vfs
