#include "coding/chunking/python_chunk_records.hpp"

namespace nurvex::coding::chunking {

// Each record is made with room for its members: growing an object copies every member it holds.

common::Json ChunkCall::to_dict() const {
  common::Json record = common::Json::object();
  record.get_ref<common::Json::object_t&>().reserve(3);
  record["target"] = target;
  record["line"] = line;
  record["parameters_passed"] = parameters_passed;
  return record;
}

common::Json ChunkParameter::to_dict() const {
  common::Json record = common::Json::object();
  record.get_ref<common::Json::object_t&>().reserve(2);
  record["name"] = name;
  if (type) record["type"] = *type;
  return record;
}

}  // namespace nurvex::coding::chunking
