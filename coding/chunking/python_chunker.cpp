/*
 * Chunks Python source by walking its parsed statements. Each class, function or method becomes
 * one chunk. Runs of other statements are buffered into block chunks, which close at a definition,
 * at the end of their list, or once they span BLOCK_LINE_LIMIT lines. Definition bodies are walked
 * recursively under a dotted prefix, and chunks come out in source order with each definition
 * ahead of the chunks of its body. Each chunk carries its calls and the file's external imports,
 * and definitions also get signature, parameters and return type. A syntax error, or a walk that
 * gives no chunks, falls back to the text chunker.
 */
#include "coding/chunking/python_chunker.hpp"

#include <algorithm>

#include "coding/chunking/chunk_format.hpp"
#include "coding/chunking/python_definition_details.hpp"
#include "coding/chunking/text_chunker.hpp"
#include "common/errors.hpp"
#include "pysource/parser.hpp"

namespace nurvex::coding::chunking {

namespace {

using pysource::Kind;
using pysource::Node;
using pysource::NodeList;

// A statement block closes once its lines span this many.
constexpr std::int64_t BLOCK_LINE_LIMIT = 100;

bool is_definition(Kind kind) {
  return kind == Kind::ClassDef || kind == Kind::FunctionDef || kind == Kind::AsyncFunctionDef;
}

// dotted("", "f") gives "f" at the top level, and dotted("A", "f") gives "A.f".
std::string dotted(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "." + name;
}

common::Json calls_json(const std::vector<ChunkCall>& calls) {
  common::Json list = common::Json::array();
  for (const auto& call : calls) list.push_back(call.to_dict());
  return list;
}

common::Json parameters_json(const std::vector<ChunkParameter>& parameters) {
  common::Json list = common::Json::array();
  for (const auto& parameter : parameters) list.push_back(parameter.to_dict());
  return list;
}

// "import" for imports only, "assignment" for plain assignments only, "mixed" for both,
// "block" for neither.
std::string block_type(const std::vector<const Node*>& statements) {
  bool has_import = false;
  bool has_assignment = false;
  for (const Node* statement : statements) {
    // Only Kind::Assign marks an assignment; any other statement kind leaves the block type at
    // "block" unless it is an import.
    has_import |= statement->kind == Kind::Import || statement->kind == Kind::ImportFrom;
    has_assignment |= statement->kind == Kind::Assign;
  }
  if (has_import && has_assignment) return "mixed";
  if (has_import) return "import";
  if (has_assignment) return "assignment";
  return "block";
}

// A body of one pass or expression statement (a docstring, "...", a bare call) says nothing
// beyond its definition's chunk.
bool body_worth_walking(const NodeList& body) {
  if (body.size() > 1) return true;
  // An empty body, or a single pass or expression statement, gives false, so such a definition has
  // only its own chunk.
  return body.size() == 1 && body[0]->kind != Kind::Pass && body[0]->kind != Kind::Expr;
}

// The walk over one parsed file: every statement list, top level first, then definition bodies.
class StatementWalk {
 public:
  StatementWalk(std::vector<std::string> lines, const std::vector<std::string>& external_imports)
      : lines_(std::move(lines)), external_imports_(external_imports) {}

  void process_nodes(const NodeList& nodes, const std::string& prefix = "") {
    std::vector<const Node*> buffer;
    for (const Node* node : nodes) {
      // Statements without a positive start and end line are skipped and never reach a chunk.
      if (node->lineno <= 0 || node->end_lineno <= 0) continue;
      if (is_definition(node->kind)) {
        // The pending block is flushed first so that chunks stay in source order, with the
        // definition's chunk ahead of its body's chunks.
        flush(buffer, prefix);
        const std::string name = dotted(prefix, node->name);
        add_definition(*node, name, prefix);
        const NodeList& body = node->get(pysource::F::body);
        // Recursion follows the nesting of definitions. A method f of class A is named "A.f", and
        // a block inside f is "A.f.block".
        if (body_worth_walking(body)) process_nodes(body, name);
        continue;
      }
      buffer.push_back(node);
      if (buffer.back()->end_lineno - buffer.front()->lineno + 1 >= BLOCK_LINE_LIMIT) {
        flush(buffer, prefix);
      }
    }
    flush(buffer, prefix);
  }

  std::vector<models::CodeChunk> take_chunks() { return std::move(chunks_); }

 private:
  void add_definition(const Node& node, std::string name, const std::string& prefix) {
    // Any definition under a prefix is a "method", including a function nested inside a function;
    // classes stay "class" at every depth.
    std::string type = node.kind == Kind::ClassDef ? "class"
                       : prefix.empty()            ? "function"
                                                   : "method";
    // Values moved in one by one: a list of them written in braces would be copied.
    models::NamedValues further;
    further.reserve(5);
    further.emplace_back("signature", get_signature(node));
    further.emplace_back("parameters", parameters_json(get_parameters(node)));
    further.emplace_back("return_type", get_return_type(node));
    further.emplace_back("calls", calls_json(get_calls(node)));
    further.emplace_back("external_imports", external_imports_);
    chunks_.push_back(ChunkingEngine::_create_chunk(
        get_segment(lines_, node.lineno, node.end_lineno), std::move(type), std::move(name),
        node.lineno, node.end_lineno, "python", std::move(further)));
  }

  void flush(std::vector<const Node*>& buffer, const std::string& prefix) {
    if (buffer.empty()) return;
    const std::int64_t first = buffer.front()->lineno;
    // last takes the largest end line in the buffer, not simply the last statement's end line.
    std::int64_t last = 0;
    common::Json calls = common::Json::array();
    for (const Node* statement : buffer) {
      last = std::max<std::int64_t>(last, statement->end_lineno);
      // Calls are gathered statement by statement in buffer order, and each statement's calls come
      // out breadth-first.
      for (const auto& call : get_calls(*statement)) calls.push_back(call.to_dict());
    }
    models::NamedValues further;
    further.reserve(2);
    further.emplace_back("calls", std::move(calls));
    further.emplace_back("external_imports", external_imports_);
    chunks_.push_back(ChunkingEngine::_create_chunk(get_segment(lines_, first, last),
                                                    block_type(buffer), dotted(prefix, "block"),
                                                    first, last, "python", std::move(further)));
    // The buffer belongs to the caller, so it is cleared here to let the following statements
    // start a new block.
    buffer.clear();
  }

  std::vector<std::string> lines_;
  common::Json external_imports_;  // the same list on every chunk of the file
  std::vector<models::CodeChunk> chunks_;
};

}  // namespace

std::vector<models::CodeChunk> PythonChunker::chunk_file(std::string_view content,
                                                         std::string_view file_path) const {
  std::vector<models::CodeChunk> chunks;
  try {
    const pysource::Tree tree = pysource::parse(content);
    // Rendering signatures and calls recurses over the tree.
    pysource::run_with_stack_for(tree, [&] {
      StatementWalk walk(split_source_lines(content), get_external_imports(tree.module()));
      walk.process_nodes(tree.module().get(pysource::F::body));
      chunks = walk.take_chunks();
    });
  } catch (const SyntaxError&) {
    return TextChunker().chunk_file(content, file_path);
  }
  // Source whose module body gives no chunk falls back the same way as text that does not parse.
  if (chunks.empty()) return TextChunker().chunk_file(content, file_path);
  return chunks;
}

}  // namespace nurvex::coding::chunking
