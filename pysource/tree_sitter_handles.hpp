#pragma once
// Owners of tree-sitter's C objects: each is freed exactly once, on every way out of a scope
// (a thrown syntax error included).
#include <tree_sitter/api.h>

#include <memory>

namespace nurvex::pysource {

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using ParserHandle = std::unique_ptr<TSParser, ParserDeleter>;
using TreeHandle = std::unique_ptr<TSTree, TreeDeleter>;

// A parser for the language. Throws nurvex::Error when the runtime refuses the language (a
// grammar of an ABI version it cannot load) instead of handing out a parser without one.
ParserHandle new_parser(const TSLanguage* language);

// A cursor that starts at node; deleted with the scope.
class TreeCursor {
 public:
  explicit TreeCursor(TSNode node) : cursor_(ts_tree_cursor_new(node)) {}
  ~TreeCursor() { ts_tree_cursor_delete(&cursor_); }
  TreeCursor(const TreeCursor&) = delete;
  TreeCursor& operator=(const TreeCursor&) = delete;

  TSTreeCursor* get() { return &cursor_; }

 private:
  TSTreeCursor cursor_;
};

}  // namespace nurvex::pysource
