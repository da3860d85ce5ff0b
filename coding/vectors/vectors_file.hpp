#pragma once
// The text of vectors.json, handed to the sink as it is made: one JSON object on one line, ", "
// between items and ": " after each key, non-ASCII escaped, floats as Python prints them
// (NaN/Infinity tokens included).
#include <string>
#include <string_view>

#include "coding/vectors/agent_vectors.hpp"
#include "common/text_sink.hpp"

namespace nurvex::coding::vectors {

void write_vectors_file(const AgentVectors& vectors, const common::TextSink& sink);

// Parses a vectors file. JSON null reads as no vectors. Throws NotUtf8Error or JsonSyntaxError
// for bad text, CorruptFileError when the value is not an object of number lists.
AgentVectors parse_vectors_file(std::string_view text);

}  // namespace nurvex::coding::vectors
