#include "coding/models/chunk_key.hpp"

#include "common/python.hpp"

namespace nurvex::coding::models {

std::string chunk_key(const common::Json& chunk) {
  const common::Json* hash_id = common::find_key(chunk, "hash_id");
  if (hash_id == nullptr || !common::truthy(*hash_id)) return "";
  return hash_id->is_string() ? hash_id->get<std::string>() : common::text_form(*hash_id);
}

common::Json without_vector(const common::Json& chunk, std::size_t spare_members) {
  common::Json copy = common::Json::object();
  auto& members = copy.get_ref<common::Json::object_t&>();
  // Growing an object copies its members (their pairs have a const key, so they cannot move):
  // room for all of them, and for those the caller will add, up front.
  members.reserve(chunk.size() + spare_members);
  for (const auto& [name, value] : chunk.items()) {
    if (name != "vector") members.emplace_back(name, value);
  }
  return copy;
}

}  // namespace nurvex::coding::models
