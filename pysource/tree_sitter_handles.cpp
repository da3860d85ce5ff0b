/*
 * Creates a tree-sitter parser owned by a ParserHandle, and checks that the runtime accepts the
 * language before returning it.
 */
#include "pysource/tree_sitter_handles.hpp"

#include <string>

#include "common/errors.hpp"

namespace nurvex::pysource {

ParserHandle new_parser(const TSLanguage* language) {
  ParserHandle parser(ts_parser_new());
  if (!parser) throw Error("could not create a tree-sitter parser");
  // On refusal the throw destroys the handle, deleting the parser.
  if (!ts_parser_set_language(parser.get(), language)) {
    throw Error("the tree-sitter runtime loads grammars of ABI versions " +
                std::to_string(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) + " to " +
                std::to_string(TREE_SITTER_LANGUAGE_VERSION) + ", not " +
                std::to_string(ts_language_version(language)));
  }
  return parser;
}

}  // namespace nurvex::pysource
