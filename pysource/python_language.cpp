#include "pysource/python_language.hpp"

// The grammar's own header gives TSLanguage's layout; it comes before the runtime's header,
// which leaves out what it defines.
#include <tree_sitter/parser.h>

#include <string>
#include <string_view>

#include "common/errors.hpp"
#include "pysource/concrete_tree.hpp"
#include "pysource/parse_guard.hpp"

namespace nurvex::pysource {

namespace {

// Index of the dedent token among the grammar's external tokens (its scanner's order).
constexpr unsigned DEDENT = 2;

const TSLanguage* installed() { return tree_sitter_python(); }

bool scan(void* payload, TSLexer* lexer, const bool* valid) {
  count_lexer_call();
  const bool found = installed()->external_scanner.scan(payload, lexer, valid);
  // A refused scan leaves nothing behind: the runtime restores the scanner's state before the
  // next one and lexes from where this one started.
  if (found && !valid[DEDENT] && lexer->result_symbol == DEDENT) return false;
  return found;
}

TSLanguage wrapped() {
  const TSLanguage* language = installed();
  const std::string_view name =
      language->external_token_count > DEDENT
          ? ts_language_symbol_name(language, language->external_scanner.symbol_map[DEDENT])
          : "";
  if (name != "_dedent") {
    throw Error("the Python grammar's external tokens are not the expected ones (\"" +
                std::string(name) + "\" where \"_dedent\" was expected)");
  }
  TSLanguage copy = *language;
  copy.external_scanner.scan = scan;
  return copy;
}

}  // namespace

const TSLanguage* python_language() {
  static const TSLanguage language = wrapped();
  return &language;
}

}  // namespace nurvex::pysource
