#pragma once
// What the Python chunker asks about each chunk: its source text, and the header, parameters,
// return type, calls and imports of the syntax it covers. Pure functions of their arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "coding/chunking/python_chunk_records.hpp"
#include "pysource/syntax_tree.hpp"

namespace nurvex::coding::chunking {

// Lines start_line..end_line (1-based, inclusive) joined by "\n"; an end past the last line
// stops there, an empty range gives "".
std::string get_segment(const std::vector<std::string>& lines, std::int64_t start_line,
                        std::int64_t end_line);

// A function's first rendered line without its final colons: the one-line header, or the first
// decorator when there is one. "" for other nodes; the bare name when rendering fails.
std::string get_signature(const pysource::Node& node);

// The parameters that may be passed by position or by name, in order (no positional-only,
// star, keyword-only or double-star ones). Empty for other nodes.
std::vector<ChunkParameter> get_parameters(const pysource::Node& node);

// A function's rendered return annotation; "" without one, for other nodes, or when rendering
// fails.
std::string get_return_type(const pysource::Node& node);

// Every call in the node's subtree, breadth-first in field order (the order of ast.walk).
// A call whose rendering fails is left out.
std::vector<ChunkCall> get_calls(const pysource::Node& node);

// Top-level names of every absolute import anywhere in the module, without repeats, sorted.
std::vector<std::string> get_external_imports(const pysource::Node& module);

}  // namespace nurvex::coding::chunking
