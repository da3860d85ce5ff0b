#pragma once
// The chunk record: one piece of one source file, built from named values.
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace nurvex::coding::models {

// Named values in the order the caller passes them.
using NamedValues = std::vector<std::pair<std::string, common::Json>>;

class CodeChunk {
 public:
  // Throws InvalidInputError when a name is given twice.
  explicit CodeChunk(NamedValues values);

  // The record as a dictionary: exactly the passed keys, in the order they were passed.
  common::Json to_dict() const&;
  // The same, taken from a chunk that is not used again.
  common::Json to_dict() &&;

 private:
  common::Json fields_;
};

}  // namespace nurvex::coding::models
