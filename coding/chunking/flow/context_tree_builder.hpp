#pragma once
// Turns one file's chunk dictionaries into its code flow skeleton: a one-level flow tree and
// the file's symbol index.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "coding/chunking/flow/bst_index.hpp"
#include "coding/chunking/flow/flow_node.hpp"
#include "common/json.hpp"

namespace nurvex::coding::chunking::flow {

class ContextTreeBuilder {
 public:
  // Never throws for anything in the chunks. Gives {"tree": root form, "index": flat symbol
  // index}, or {"error": text, "tree": null, "index": null} when the chunks cannot be read.
  // Symbols and nodes accumulate in the builder: use a new builder for every file.
  common::Json build(const common::Json& chunks, std::string_view file_path = "");

  // The display form of a chunk's content: its first line trimmed, cut to max_length
  // characters; a second line opening a docstring joins it, and a cut of several lines
  // ends in "...".
  static std::string _truncate_content(std::string_view content, std::int64_t max_length = 500);

  BSTIndex bst;
  std::unordered_map<std::string, std::shared_ptr<FlowNode>> node_map;
};

}  // namespace nurvex::coding::chunking::flow
