#include "coding/vectors/vectors_file.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/json.hpp"

namespace nurvex::coding::vectors {

std::string vectors_file_text(const AgentVectors& vectors) {
  std::string out = "{";
  bool first_member = true;
  for (const auto& [hash_id, vector] : vectors) {
    if (!first_member) out += ", ";
    first_member = false;
    out += common::dump_json(common::Json(hash_id), common::JsonStyle::OneLine);
    out += ": [";
    bool first_value = true;
    for (double value : *vector) {
      if (!first_value) out += ", ";
      first_value = false;
      // python_float_text spells non-finite values "nan"/"inf"; the file wants JSON-ish tokens.
      if (std::isnan(value)) {
        out += "NaN";
      } else if (std::isinf(value) && value > 0) {
        out += "Infinity";
      } else if (std::isinf(value)) {
        out += "-Infinity";
      } else {
        out += common::python_float_text(value);
      }
    }
    out += "]";
  }
  out += "}";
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
