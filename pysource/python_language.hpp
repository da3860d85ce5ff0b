#pragma once
// The Python grammar as the parser runs it: the installed grammar's tables and scanner, with the
// scanner's line-break tokens kept to the places where the grammar can take them.

// tree-sitter's language record, declared without its runtime header: the grammar's own header,
// which gives its layout, must come before that one where both are needed.
struct TSLanguage;

namespace nurvex::pysource {

// The grammar with its external scanner wrapped: a dedent that the parse state cannot take is
// not emitted, so the line break is skipped as the whitespace it is. The installed scanner
// guesses whether it stands inside brackets from the closing brackets the state allows, and
// after an operator, a ".", a keyword or an "=" inside brackets none is allowed: a continuation
// line indented less than its block ("x = (a +" / "b)" in a def) ended the block there.
// Throws nurvex::Error if the grammar's external tokens are not the ones this wrapper knows.
const TSLanguage* python_language();

}  // namespace nurvex::pysource
