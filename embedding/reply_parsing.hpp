#pragma once
// Finding the list of numbers in a parsed reply of the embedding service. Replies are ordered
// JSON: member order decides which list the Gradio search finds first.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace nurvex::embedding {

// What counts as a number when looking for the list of numbers in a reply: an integer, a
// fractional number, or true/false. A list of true/false is so found, and then refused when the
// vector is made (create_vector): JSON's true and false are no numbers.
bool is_json_number(const common::Json& value);
// A non-empty array whose first element is a number (later elements are not looked at).
bool is_number_list(const common::Json& value);

// A short name of the value's kind ("object", "array", "string", "integer", "float",
// "boolean", "null"), for the unknown-format message.
std::string json_kind_text(const common::Json& value);

// Searches Gradio event data for a number list: the data itself, the first element, or one
// member of a first element that is an object ("dense_embedding", "embedding", "vector",
// "embeddings", "data", then every member in order). nullptr when there is none; never throws.
// The result points into data.
const common::Json* parse_gradio_result(const common::Json& data);

// Takes the embedding out of a REST reply (or a Gradio job reply without an event id).
// Throws InvalidInputError "Unknown embedding response format: " + kind for an unknown shape,
// and InvalidInputError when the value found is not an array. The result points into data.
const common::Json& parse_response(const common::Json& data);

// The numbers of a reply that is one flat, non-empty list of plain JSON numbers (the usual REST
// reply), read without building a JSON tree: the values parse_json and parse_response would
// give. nullopt for any other reply (booleans, NaN, nesting, numbers beyond 64 bits or the
// double range, anything unusual), which then takes the general road.
std::optional<std::vector<double>> read_number_list_reply(std::string_view body);

}  // namespace nurvex::embedding
