#pragma once
// Valid Python that the installed grammar cannot read (or reads with another indentation than
// CPython's), respelled into text it reads with the same meaning. A respelling only moves or swaps single characters of the same width, so every line
// and column of the syntax tree stays where it was in the original text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nurvex::pysource {

struct Respelling {
  std::string text;
  // Byte offsets of the respelled stars, sorted: a unary "+" there is the star of a starred
  // expression, a "_" the "*" of "from __future__ import *".
  std::vector<std::uint32_t> stars;
  bool changed = false;
};

// Respells, outside strings and comments:
// - "except *E" with blanks after the keyword: the star moves next to it ("except*  E"), the one
//   token the grammar reads for it ("except *(E):" and "except *(E, F)" are errors to it);
// - a star before an operand that is not a name, where a starred expression begins (after ",",
//   "=", an augmented assignment, "[", ";", "return", "yield", "in" or at a line start): the
//   grammar reads a starred name outside brackets ("x = 1, *a") but nothing else
//   ("x = 1, *'ab'", "return *(a), b"), so the star is spelled "+" and recorded;
// - "from __future__ import *", which the grammar's future import cannot name (CPython's parser
//   takes it, its compiler refuses it): the star is spelled "_" and recorded;
// - lines of only a backslash before a statement (joined to it) whose blanks are those of the
//   statement's own line: the backslashes are spelled as blanks, since the grammar would count
//   the blanks of every joined line as the statement's indentation.
// Returns the text unchanged (changed false) when it holds none of these or cannot be read far
// enough to tell (strings nested past any real code).
Respelling respell(std::string_view text);

}  // namespace nurvex::pysource
