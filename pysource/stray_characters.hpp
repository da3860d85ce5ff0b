#pragma once
// Characters that tree-sitter's grammar takes as blanks between tokens while CPython refuses
// them there: a vertical tab, U+200B (zero width space), U+2060 (word joiner) and U+FEFF (a
// byte-order mark past the start of the file). In strings and comments they are text.
#include <tree_sitter/api.h>

#include <string_view>

namespace nurvex::pysource {

// Throws nurvex::SyntaxError, as CPython's "invalid non-printable character U+200B", for the
// first such character outside strings and comments of the text parsed into root.
void check_stray_characters(TSNode root, std::string_view text);

}  // namespace nurvex::pysource
