// tree-sitter's C objects behind their owners.
#include <gtest/gtest.h>
#include <tree_sitter/parser.h>  // the grammar's own header: TSLanguage's layout

#include <string>

#include "common/errors.hpp"
#include "pysource/concrete_tree.hpp"
#include "pysource/tree_sitter_handles.hpp"

namespace nurvex::pysource {
namespace {

// Makes a parser for the Python grammar, parses a one-line assignment, then walks a cursor from
// the root to its first child. A null old tree asks tree-sitter for a fresh parse rather than an
// incremental one.
TEST(TreeSitterHandles, ParserOfThePythonGrammarParses) {
  const ParserHandle parser = new_parser(tree_sitter_python());
  const std::string text = "x = 1\n";
  const TreeHandle tree(ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                               static_cast<std::uint32_t>(text.size())));
  // A null tree means the parse failed, so the test stops here before reading a root node from it.
  ASSERT_TRUE(tree);
  TreeCursor cursor(ts_tree_root_node(tree.get()));
  EXPECT_STREQ(ts_node_type(ts_tree_cursor_current_node(cursor.get())), "module");
  ASSERT_TRUE(ts_tree_cursor_goto_first_child(cursor.get()));
  EXPECT_STREQ(ts_node_type(ts_tree_cursor_current_node(cursor.get())), "expression_statement");
}

TEST(TreeSitterHandles, GrammarOfAnotherAbiIsRefused) {
  // The copy leaves the grammar returned by tree_sitter_python unchanged. Setting its version to
  // 99 puts it outside the accepted range, so new_parser must throw an Error whose message names
  // both the range and the refused version.
  TSLanguage newer = *tree_sitter_python();
  newer.version = 99;
  try {
    new_parser(&newer);
    FAIL() << "a parser was made for a grammar the runtime cannot load";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(),
                 "the tree-sitter runtime loads grammars of ABI versions 13 to 14, not 99");
  }
}

}  // namespace
}  // namespace nurvex::pysource
