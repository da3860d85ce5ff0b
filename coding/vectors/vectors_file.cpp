#include "coding/vectors/vectors_file.hpp"

#include "common/errors.hpp"
#include "common/json.hpp"

namespace nurvex::coding::vectors {

std::string vectors_file_text(const AgentVectors& vectors) {
  // Written straight into one buffer sized for the longest text (26 bytes per number with its
  // separator, 6 per key byte escaped, and the float writer's working room of 48 bytes): the
  // file can hold millions of floats.
  std::size_t longest = 2;
  for (const auto& [hash_id, vector] : vectors) {
    longest += 6 * hash_id.size() + 64 + 26 * vector->size();
  }
  std::string out;
  out.reserve(longest);
  out.push_back('{');
  bool first_member = true;
  for (const auto& [hash_id, vector] : vectors) {
    if (!first_member) out += ", ";
    first_member = false;
    common::append_json_string(out, hash_id);
    out += ": [";
    common::append_json_float_list(out, *vector);
    out.push_back(']');
  }
  out.push_back('}');
  return out;
}

AgentVectors parse_vectors_file(std::string_view text) {
  const common::Json root = common::parse_json(text);
  AgentVectors vectors;
  if (root.is_null()) return vectors;
  if (!root.is_object()) throw CorruptFileError("vectors file does not hold a JSON object");
  vectors.reserve(root.size());
  for (const auto& [hash_id, value] : root.items()) {
    if (!value.is_array()) {
      throw CorruptFileError("vector of '" + hash_id + "' is not a list of numbers");
    }
    VectorList list;
    list.reserve(value.size());
    for (const auto& element : value) {
      if (!element.is_number()) {
        throw CorruptFileError("vector of '" + hash_id + "' is not a list of numbers");
      }
      list.push_back(element.get<double>());
    }
    vectors.insert_or_assign(hash_id, std::make_shared<const VectorList>(std::move(list)));
  }
  return vectors;
}

}  // namespace nurvex::coding::vectors
