#pragma once
// The records a Python chunk carries beyond its basic keys: its calls and its parameters.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace nurvex::coding::chunking {

// One call expression found in a chunk's syntax.
struct ChunkCall {
  std::string target;             // the rendered callee
  std::int64_t line = 0;          // the line on which the call begins
  std::string parameters_passed;  // rendered arguments joined by ", "; "" without arguments

  // {"target", "line", "parameters_passed"}, in this order.
  common::Json to_dict() const;
};

// One ordinary positional parameter of a function or method.
struct ChunkParameter {
  std::string name;
  std::optional<std::string> type;  // the rendered annotation, when there is one that renders

  // {"name"} or {"name", "type"}.
  common::Json to_dict() const;
};

}  // namespace nurvex::coding::chunking
