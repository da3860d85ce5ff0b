#pragma once
#include <string>
#include <utility>

#include "common/json.hpp"

namespace nurvex::coding::api::detail {

// A failure an operation foresees: {"status": "error", "message": message}.
inline common::Json error_result(std::string message) {
  common::Json result = common::Json::object();
  result["status"] = "error";
  result["message"] = std::move(message);
  return result;
}

}  // namespace nurvex::coding::api::detail
