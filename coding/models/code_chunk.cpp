#include "coding/models/code_chunk.hpp"

#include <utility>

#include "common/errors.hpp"

namespace nurvex::coding::models {

CodeChunk::CodeChunk(NamedValues values) : fields_(common::Json::object()) {
  // Room for every value first, and for the members that readers of the dictionary add (a
  // summary, keywords, an id, an embedding id): growing an object copies every member it holds.
  fields_.get_ref<common::Json::object_t&>().reserve(values.size() + 4);
  for (auto& [name, value] : values) {
    if (fields_.contains(name)) {
      throw InvalidInputError("CodeChunk got multiple values for '" + name + "'");
    }
    fields_[name] = std::move(value);
  }
}

common::Json CodeChunk::to_dict() const& { return fields_; }

common::Json CodeChunk::to_dict() && { return std::move(fields_); }

}  // namespace nurvex::coding::models
