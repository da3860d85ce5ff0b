#include "coding/chunking/python_chunk_records.hpp"

namespace nurvex::coding::chunking {

common::Json ChunkCall::to_dict() const {
  common::Json record = common::Json::object();
  record["target"] = target;
  record["line"] = line;
  record["parameters_passed"] = parameters_passed;
  return record;
}

common::Json ChunkParameter::to_dict() const {
  common::Json record = common::Json::object();
  record["name"] = name;
  if (type) record["type"] = *type;
  return record;
}

}  // namespace nurvex::coding::chunking
