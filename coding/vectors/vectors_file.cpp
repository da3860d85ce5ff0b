/*
 * Turns the text of an agent's vectors.json into a mapping of each hash_id to a shared, immutable
 * list of doubles, and writes such a mapping back through the common float-list writer. Parsing
 * stops at the first value that is not an object of number lists.
 */
#include "coding/vectors/vectors_file.hpp"

#include "common/errors.hpp"
#include "common/json.hpp"

namespace nurvex::coding::vectors {

void write_vectors_file(const AgentVectors& vectors, const common::TextSink& sink) {
  // Each stored vector is dereferenced to reach its list, so no entry of the mapping may hold a
  // null pointer.
  common::write_float_lists_object(
      vectors, [](const StoredVector& vector) -> const VectorList& { return *vector; }, sink);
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
      // Integers are widened here, so a stored [1, 2] reads back as 1.0 and 2.0.
      list.push_back(element.get<double>());
    }
    vectors.insert_or_assign(hash_id, std::make_shared<const VectorList>(std::move(list)));
  }
  return vectors;
}

}  // namespace nurvex::coding::vectors
