#pragma once
// Turns tree-sitter's concrete syntax tree of a module into the CPython-shaped tree, raising
// nurvex::SyntaxError for what tree-sitter accepts but CPython rejects.
#include <tree_sitter/api.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "pysource/indentation.hpp"
#include "pysource/syntax_tree.hpp"

namespace nurvex::pysource {

// text is the exact text tree-sitter parsed; stars are the byte offsets of respelled stars
// (see respelling.hpp). Fills logical_lines with
// every line on which a statement or clause begins, for the indentation check.
Tree convert_module(TSNode root, std::string_view text, const std::vector<std::uint32_t>& stars,
                    std::vector<LogicalLine>& logical_lines);

}  // namespace nurvex::pysource
