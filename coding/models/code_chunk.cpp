#include "coding/models/code_chunk.hpp"

#include "common/errors.hpp"

namespace nurvex::coding::models {

CodeChunk::CodeChunk(NamedValues values) : fields_(common::Json::object()) {
  for (auto& [name, value] : values) {
    if (fields_.contains(name)) {
      throw InvalidInputError("CodeChunk got multiple values for '" + name + "'");
    }
    fields_[name] = std::move(value);
  }
}

common::Json CodeChunk::to_dict() const { return fields_; }

}  // namespace nurvex::coding::models
