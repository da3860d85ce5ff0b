/*
 * Builds a file's flow skeleton from its chunk list: a "start" root named after the file, one
 * "processing" child per chunk in list order, and a closing "end" child. Each chunk's keywords and
 * name go into the builder's symbol index under that chunk's node id. Each chunk is checked as it
 * is read, and a value of the wrong kind raises BuildError. build catches that along with every
 * other std::exception and returns the error form instead. Line numbers come through read_line,
 * and a node's text comes through display_text, which falls back to _truncate_content.
 */
#include "coding/chunking/flow/context_tree_builder.hpp"

#include <cmath>
#include <stdexcept>

#include "common/json_int64.hpp"
#include "common/path_name.hpp"
#include "common/python.hpp"
#include "common/text.hpp"

namespace nurvex::coding::chunking::flow {

namespace {

// Why a build fails; caught by build itself.
class BuildError : public std::runtime_error {
 public:
  // The message names the kind of value that did not fit.
  BuildError(const std::string& what, const common::Json& value)
      : std::runtime_error(what + " (" + value.type_name() + ")") {}
};

// A line value: integers as they are, fractions cut toward zero, booleans as 1 and 0.
std::int64_t read_line(const common::Json& value, const std::string& what) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (const auto integer = common::json_int64(value)) return *integer;
  if (value.is_number_float()) {
    // Cutting toward zero means 3.9 gives 3 and -3.9 gives -3.
    const double number = std::trunc(value.get<double>());
    // 2^63 and beyond do not fit; NaN fails the comparison too.
    if (number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
      return static_cast<std::int64_t>(number);
    }
  }
  // Anything the cases above do not accept ends here, including NaN and floats of 2^63 or more in
  // size.
  throw BuildError(what + " is not a usable line number", value);
}

std::string position(std::size_t index) { return "chunk " + std::to_string(index); }

// Inserts the symbols of a "keywords" value one by one: a list's items, a text's characters, a
// dictionary's keys. Symbols before a bad one stay in the index.
void insert_keywords(const common::Json& keywords, std::size_t index, const std::string& node_id,
                     BSTIndex& bst) {
  if (keywords.is_array()) {
    for (const auto& keyword : keywords) {
      if (!keyword.is_string()) {
        throw BuildError(position(index) + " has a keyword that is not text", keyword);
      }
      bst.insert(keyword.get<std::string>(), node_id);
    }
  } else if (keywords.is_string()) {
    // Each code point becomes its own symbol: "aba" inserts "a", "b" and "a", and the index keeps
    // this node's id only once under "a".
    for (const char32_t cp : common::to_u32(keywords.get_ref<const std::string&>())) {
      std::string symbol;
      common::append_utf8(symbol, cp);
      bst.insert(symbol, node_id);
    }
  } else if (keywords.is_object()) {
    // Only the dictionary's keys become symbols; its values are never looked at.
    for (const auto& entry : keywords.items()) bst.insert(entry.key(), node_id);
  } else {
    throw BuildError(position(index) + " has keywords that cannot be walked", keywords);
  }
}

// The text a processing node shows: a non-empty summary, else the shortened content.
std::string display_text(const common::Json& chunk, std::size_t index) {
  const common::Json* summary = chunk.contains("summary") ? &chunk.at("summary") : nullptr;
  // A summary that common::truthy rejects falls through to the content; only a summary it accepts
  // must be text.
  if (summary != nullptr && common::truthy(*summary)) {
    if (!summary->is_string()) {
      throw BuildError(position(index) + " has a summary that is not text", *summary);
    }
    return summary->get<std::string>();
  }
  // A chunk with neither a usable summary nor content shows empty text rather than failing.
  if (!chunk.contains("content")) return "";
  const common::Json& content = chunk.at("content");
  if (!content.is_string()) {
    throw BuildError(position(index) + " has a content that is not text", content);
  }
  return ContextTreeBuilder::_truncate_content(content.get_ref<const std::string&>());
}

}  // namespace

common::Json ContextTreeBuilder::build(const common::Json& chunks, std::string_view file_path) {
  try {
    auto root = std::make_shared<FlowNode>("start",
                                           "File: " + std::string(common::path_name(file_path)), 1);
    // node_map and bst are never cleared, so after a failed build they still hold the root and
    // whatever nodes and symbols were added before the failure.
    node_map[root->id] = root;
    if (!chunks.is_array()) throw BuildError("chunks are not a list", chunks);

    for (std::size_t index = 0; index < chunks.size(); ++index) {
      const common::Json& chunk = chunks.at(index);
      if (!chunk.is_object()) {
        throw BuildError(position(index) + " is not a dictionary", chunk);
      }
      std::string text = display_text(chunk, index);
      const std::int64_t line =
          chunk.contains("start_line")
              ? read_line(chunk.at("start_line"), position(index) + " start_line")
              : 0;

      auto node = std::make_shared<FlowNode>("processing", std::move(text), line);
      node_map[node->id] = node;
      root->add_child(node);

      // Keywords are inserted before the name is checked, so a chunk whose name is not text leaves
      // its keywords in bst before the error is raised.
      if (chunk.contains("keywords")) insert_keywords(chunk.at("keywords"), index, node->id, bst);
      // A name that common::truthy rejects is skipped without being checked for being text.
      if (chunk.contains("name") && common::truthy(chunk.at("name"))) {
        const common::Json& name = chunk.at("name");
        if (!name.is_string()) {
          throw BuildError(position(index) + " has a name that is not text", name);
        }
        bst.insert(name.get<std::string>(), node->id);
      }
    }

    std::int64_t end_line = 1;
    if (!chunks.empty()) {
      const common::Json& last = chunks.back();
      end_line = last.contains("end_line")
                     ? read_line(last.at("end_line"), position(chunks.size() - 1) + " end_line")
                     : 0;
    }
    root->add_child(std::make_shared<FlowNode>("end", "End of File", end_line));
    common::Json skeleton = common::Json::object();
    skeleton["tree"] = root->to_dict();
    skeleton["index"] = bst.to_dict();
    return skeleton;
  } catch (const std::exception& failure) {
    // tree and index are both null here, so a caller can test either one to tell a failure from a
    // success.
    return common::Json{{"error", failure.what()}, {"tree", nullptr}, {"index", nullptr}};
  }
}

std::string ContextTreeBuilder::_truncate_content(std::string_view content,
                                                  std::int64_t max_length) {
  // Empty content returns here, before lines.front() is read.
  if (content.empty()) return "";
  const std::vector<std::string> lines = common::splitlines(content);
  std::string base = common::strip_whitespace(lines.front());
  // A single line is cut without the "..." marker: with the default of 500, a 600-character line
  // gives its first 500 characters.
  if (lines.size() == 1) return common::cp_slice(base, std::nullopt, max_length);
  // The second line is joined only when it contains a triple-quote marker; every line after the
  // first two is dropped.
  if (common::contains(lines[1], "\"\"\"")) {
    base += ' ';
    base += common::strip_whitespace(lines[1]);
  }
  // With several lines, "..." is added only when the joined text is longer than max_length. For
  // example, 520 characters give the first 500 plus "...", while 300 characters come back whole
  // even though later lines were dropped.
  if (static_cast<std::int64_t>(common::cp_length(base)) > max_length) {
    return common::cp_slice(base, std::nullopt, max_length) + "...";
  }
  return base;
}

}  // namespace nurvex::coding::chunking::flow
