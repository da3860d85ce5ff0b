/*
 * Extracts the details a Python chunk records from parsed syntax nodes: the source lines a node
 * spans, a function's signature, positional parameters and return annotation, the calls inside a
 * node, and the module's top-level imported names. Signatures, annotations and call parts are
 * rendered by the unparser. A rendering failure drops only that detail, and a signature falls back
 * to the bare name. Calls and imports are found by a breadth-first walk over every child field, so
 * calls come out level by level rather than in source order.
 */
#include "coding/chunking/python_definition_details.hpp"

#include <algorithm>
#include <exception>

#include "pysource/unparser.hpp"

namespace nurvex::coding::chunking {

namespace {

using pysource::F;
using pysource::Kind;
using pysource::Node;

bool is_function(const Node& node) {
  return node.kind == Kind::FunctionDef || node.kind == Kind::AsyncFunctionDef;
}

// Visits the subtree breadth-first: children are queued in field order, list fields element by
// element, as ast.walk does.
template <typename Visit>
void walk_breadth_first(const Node& root, Visit&& visit) {
  // The queue is never popped; the index next moves along it, so the vector keeps every node until
  // the walk ends.
  std::vector<const Node*> queue{&root};
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const Node* node = queue[next];
    for (const auto& field : node->fields) {
      for (const Node* child : field.nodes) {
        // Null entries in a field are skipped.
        if (child) queue.push_back(child);
      }
    }
    visit(*node);
  }
}

ChunkCall describe_call(const Node& call, std::int64_t fallback_line) {
  ChunkCall record;
  const Node* callee = call.one(F::func);
  if (callee) record.target = pysource::unparse(*callee);
  // A call without a positive line takes the line of the node that get_calls started from.
  record.line = call.lineno > 0 ? call.lineno : fallback_line;
  // Positional arguments come first and named keywords after them, all joined by ", ": f(a, b=1)
  // gives "a, b=1".
  for (const Node* argument : call.get(F::args)) {
    if (!record.parameters_passed.empty()) record.parameters_passed += ", ";
    record.parameters_passed += pysource::unparse(*argument);
  }
  for (const Node* keyword : call.get(F::keywords)) {
    if (keyword->name.empty()) continue;  // "**mapping" is not listed
    const Node* value = keyword->one(F::value);
    if (!record.parameters_passed.empty()) record.parameters_passed += ", ";
    record.parameters_passed += keyword->name;
    record.parameters_passed += '=';
    // A keyword with no value node is written as "name=" with nothing after it.
    if (value) record.parameters_passed += pysource::unparse(*value);
  }
  return record;
}

// "os.path" -> "os".
std::string top_level_name(const std::string& dotted) { return dotted.substr(0, dotted.find('.')); }

}  // namespace

std::string get_segment(const std::vector<std::string>& lines, std::int64_t start_line,
                        std::int64_t end_line) {
  // Lines are 1-based and the range is clamped: with three lines, (0, 5) gives all three joined by
  // "\n", and a start after the end gives "".
  const auto count = static_cast<std::int64_t>(lines.size());
  const std::int64_t first = std::max<std::int64_t>(start_line, 1);
  const std::int64_t last = std::min(end_line, count);
  std::string segment;
  for (std::int64_t line = first; line <= last; ++line) {
    if (line > first) segment += '\n';
    segment += lines[static_cast<std::size_t>(line - 1)];
  }
  return segment;
}

std::string get_signature(const Node& node) {
  if (!is_function(node)) return "";
  try {
    std::string head = pysource::unparse_definition_head(node);
    // Only the head's first line is kept; find returns npos when there is no newline, and min then
    // leaves the length unchanged. Trailing colons are stripped after that.
    head.resize(std::min(head.size(), head.find('\n')));
    while (!head.empty() && head.back() == ':') head.pop_back();
    return head;
  } catch (const std::exception&) {
    // A head that fails to render falls back to the bare function name.
    return node.name;
  }
}

std::vector<ChunkParameter> get_parameters(const Node& node) {
  std::vector<ChunkParameter> parameters;
  if (!is_function(node)) return parameters;
  const Node* arguments = node.one(F::args);
  if (!arguments) return parameters;
  // Only the arguments node's args list is read; no other parameter list it may hold is visited.
  for (const Node* parameter : arguments->get(F::args)) {
    ChunkParameter record{parameter->name, std::nullopt};
    if (const Node* annotation = parameter->one(F::annotation)) {
      try {
        record.type = pysource::unparse(*annotation);
      } catch (const std::exception&) {
        // an annotation that does not render is simply not recorded
      }
    }
    parameters.push_back(std::move(record));
  }
  return parameters;
}

std::string get_return_type(const Node& node) {
  if (!is_function(node)) return "";
  const Node* returns = node.one(F::returns);
  if (!returns) return "";
  try {
    return pysource::unparse(*returns);
  } catch (const std::exception&) {
    return "";
  }
}

std::vector<ChunkCall> get_calls(const Node& node) {
  std::vector<ChunkCall> calls;
  // The walk includes the node itself and enters nested definitions, so a class's calls include
  // the calls inside its methods.
  walk_breadth_first(node, [&](const Node& visited) {
    if (visited.kind != Kind::Call) return;
    try {
      calls.push_back(describe_call(visited, node.lineno));
    } catch (const std::exception&) {
      // a call that does not render is left out
    }
  });
  return calls;
}

std::vector<std::string> get_external_imports(const Node& module) {
  std::vector<std::string> names;
  walk_breadth_first(module, [&](const Node& visited) {
    if (visited.kind == Kind::Import) {
      for (const Node* alias : visited.get(F::names)) names.push_back(top_level_name(alias->name));
    } else if (visited.kind == Kind::ImportFrom && visited.level == 0 && !visited.name.empty()) {
      names.push_back(top_level_name(visited.name));
    }
  });
  // Sorting and then removing adjacent repeats leaves each name once, in byte order.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace nurvex::coding::chunking
