#pragma once
// The renderer: turns syntax back into text the way Python's ast.unparse does (canonical
// spacing, strings in repr quoting, numbers in canonical decimal form, implicit concatenation
// joined, parentheses by precedence only).
#include <string>

#include "pysource/syntax_tree.hpp"

namespace nurvex::pysource {

// ast.unparse of an expression, or of a helper structure (arg, arguments, keyword, alias,
// withitem, comprehension). Never fails for trees made by parse().
std::string unparse(const Node& node);

// The start of ast.unparse of a definition (FunctionDef, AsyncFunctionDef, ClassDef): its
// decorators, one per line as "@" and the expression, then its header on one line ending in ":"
// ("def f(a, b: int=1, *args, **kw) -> str:"), lines joined by "\n". The body is not rendered.
std::string unparse_definition_head(const Node& definition);

}  // namespace nurvex::pysource
