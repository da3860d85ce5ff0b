#pragma once
// Valid Python that the installed grammar cannot read (or reads with another indentation than
// CPython's), respelled into text it reads with the same meaning. A respelling only replaces or
// moves single bytes, so every token of the original text keeps its byte offset, line and column.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nurvex::pysource {

// A star respelled: the "*" of a starred expression, spelled as a blank, whose operand begins at
// `operand`; or the "*" of "from __future__ import *", spelled "_" (operand == star).
struct RespelledStar {
  std::uint32_t star;
  std::uint32_t operand;
};

// Where a respelled text differs from the text as written.
struct RespelledPlaces {
  std::vector<RespelledStar> stars;  // sorted
  // Byte offsets of the names spelled as zeros, sorted: the number there is the name.
  std::vector<std::uint32_t> names;
};

struct Respelling {
  std::string text;
  RespelledPlaces places;
  bool changed = false;
};

// Respells, outside strings and comments:
// - "except *E" with blanks after the keyword: the star moves next to it ("except*  E"), the one
//   token the grammar reads for it ("except *(E):" and "except *(E, F)" are errors to it);
// - a star before an operand that is not a name, where a starred expression begins (after ",",
//   "=", an augmented assignment, "(", "[", ":", ";", "return", "yield", "in", "for" or at a
//   line start): the grammar reads a starred name ("x = 1, *a") but little else ("x = 1, *'ab'",
//   "return *(a), b", "a, *(b, c) = d"), so the star is spelled as a blank and recorded; after
//   ":" any star, since the grammar's starred annotation is a name alone ("*args: *Ts", but not
//   "*args: *Ts.a | b"). At the start of a statement the blanks of its indentation move right
//   behind form feeds spelled where the star and the blanks after it were: a form feed restarts
//   the count of indentation, so the statement keeps its own;
// - a name before "[" (not a keyword, not after "." and not the name that "def", "class" or
//   "type" defines) is spelled as zeros, one per byte: the grammar reads "X[...]" in an
//   annotation as a generic type, whose parameters are only types ("a: x[1:2]", "a: X[a][b]",
//   "-> X[:, :]" are errors to it), while "0[...]" is a subscript anywhere;
// - "from __future__ import *", which the grammar's future import cannot name (CPython's parser
//   takes it, its compiler refuses it): the star is spelled "_" and recorded;
// - lines of only a backslash before a statement (joined to it) whose blanks are those of the
//   statement's own line: the backslashes are spelled as blanks, since the grammar would count
//   the blanks of every joined line as the statement's indentation.
// Returns the text unchanged (changed false) when it holds none of these or cannot be read far
// enough to tell (strings nested past any real code).
Respelling respell(std::string_view text);

}  // namespace nurvex::pysource
