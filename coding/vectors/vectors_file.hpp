#pragma once
// The text of vectors.json: one JSON object on one line, ", " between items and ": " after each
// key, non-ASCII escaped, floats as Python prints them (NaN/Infinity tokens included).
#include <string>
#include <string_view>

#include "coding/vectors/agent_vectors.hpp"

namespace nurvex::coding::vectors {

std::string vectors_file_text(const AgentVectors& vectors);

// Parses a vectors file. JSON null reads as no vectors. Throws NotUtf8Error or JsonSyntaxError
// for bad text, CorruptFileError when the value is not an object of number lists.
AgentVectors parse_vectors_file(std::string_view text);

}  // namespace nurvex::coding::vectors
