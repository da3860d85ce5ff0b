#pragma once
// What both folder views answer for a file they read: {"content", "metadata", "type"}.
#include <utility>

#include "common/json.hpp"

namespace nurvex::common {

inline Json virtual_file(Json content, Json metadata, Json type) {
  Json file = object_with_room(3);
  file["content"] = std::move(content);
  file["metadata"] = std::move(metadata);
  file["type"] = std::move(type);
  return file;
}

}  // namespace nurvex::common
