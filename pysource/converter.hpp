#pragma once
// Turns tree-sitter's concrete syntax tree of a module into the CPython-shaped tree, raising
// nurvex::SyntaxError for what tree-sitter accepts but CPython rejects.
#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pysource/indentation.hpp"
#include "pysource/respelling.hpp"
#include "pysource/syntax_tree.hpp"

namespace nurvex::pysource {

// A conversion runs on the caller's stack up to this depth, deeper ones on a stack of their
// own: few files nest that deeply, and a caller's stack may be small (a thread's 2 MiB).
constexpr int SHALLOW_DEPTH = 300;
// A stack that holds a conversion (and a walk of its tree) at the deepest nesting it takes.
constexpr std::size_t LARGE_STACK_BYTES = std::size_t{64} << 20;

// Thrown by a conversion on the caller's stack that nests too deeply for it.
struct NeedsLargeStack {};

// text is the exact text tree-sitter parsed, written the text as written (the same but where
// respelled, at the places given: see respelling.hpp). Fills logical_lines with every line on
// which a statement or clause begins, for the indentation check. Without large_stack (a stack
// of LARGE_STACK_BYTES) a conversion that nests deeper than a caller's stack safely holds
// throws NeedsLargeStack.
Tree convert_module(TSNode root, std::string_view text, std::string_view written,
                    const RespelledPlaces& respelled, std::vector<LogicalLine>& logical_lines,
                    bool large_stack);

}  // namespace nurvex::pysource
