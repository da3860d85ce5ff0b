#pragma once
// The parser for Python source: Python 3.12's grammar on tree-sitter, giving a syntax tree in
// CPython's shape (see syntax_tree.hpp) and CPython's syntax errors.
#include <functional>
#include <string_view>

#include "pysource/syntax_tree.hpp"

namespace nurvex::pysource {

// Parses the text of one module. Lines end at LF, CR LF and CR and are numbered from 1; one
// leading U+FEFF is ignored. Throws nurvex::SyntaxError (and nothing else of that type) for
// text CPython 3.12 rejects: invalid syntax, indentation and tab errors, empty blocks, a NUL
// byte, text that is not UTF-8, nesting deeper than CPython allows, Python 2 statements; a
// parse that exceeds its budget of work (see parse_guard.hpp: counted, never timed, and far
// above what valid code needs) counts as a syntax error too. The result depends on the text
// alone.
Tree parse(std::string_view source);

// Runs work, a walk that recurses over the tree (rendering it, say), on a stack that holds the
// tree's depth: the caller's when the tree is shallow, else one of its own. Throws nurvex::Error
// when such a stack cannot be had (see common/large_stack.hpp).
void run_with_stack_for(const Tree& tree, const std::function<void()>& work);

}  // namespace nurvex::pysource
