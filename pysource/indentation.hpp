#pragma once
// CPython's tokenizer rules for the indentation of logical lines.
#include <string_view>
#include <vector>

namespace nurvex::pysource {

// A line on which a statement or clause begins, with its nesting depth in the syntax tree.
struct LogicalLine {
  int line;   // 1-based
  int col;    // byte column of the statement's first token
  int depth;  // number of indented blocks around it
};

// Checks the indentation of the logical lines (in any order; lines whose first token is not the
// statement are skipped) against CPython's rules: tabs to multiples of 8 compared with tabs as
// one column, "unexpected indent", "unindent does not match any outer indentation level",
// "expected an indented block", at most 100 levels. Throws nurvex::SyntaxError.
void check_indentation(std::string_view text, std::vector<LogicalLine> lines);

}  // namespace nurvex::pysource
