#pragma once
// Turns tree-sitter's concrete syntax tree of a module into the CPython-shaped tree, raising
// nurvex::SyntaxError for what tree-sitter accepts but CPython rejects.
#include <tree_sitter/api.h>

#include <string_view>
#include <vector>

#include "pysource/indentation.hpp"
#include "pysource/syntax_tree.hpp"

namespace nurvex::pysource {

// text is the exact text tree-sitter parsed. Fills logical_lines with every line on which a
// statement or clause begins, for the indentation check.
Tree convert_module(TSNode root, std::string_view text, std::vector<LogicalLine>& logical_lines);

}  // namespace nurvex::pysource
