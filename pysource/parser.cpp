#include "pysource/parser.hpp"

#include <tree_sitter/api.h>

#include <limits>
#include <optional>

#include "common/errors.hpp"
#include "common/text.hpp"
#include "pysource/converter.hpp"
#include "pysource/deep_source.hpp"
#include "pysource/indentation.hpp"
#include "pysource/python_language.hpp"
#include "pysource/respelling.hpp"
#include "pysource/stack_guard.hpp"
#include "pysource/tree_sitter_handles.hpp"

namespace nurvex::pysource {

namespace {

// Budget of one parse: tree-sitter's error recovery on junk can take minutes, while valid code
// parses at about 10 MB/s; two seconds plus two per MB leave valid files far inside it, even
// in instrumented builds.
constexpr std::uint64_t BASE_TIMEOUT_MICROS = 2'000'000;
constexpr std::uint64_t MICROS_PER_BYTE = 2;

// The first ERROR or MISSING node, depth first, without recursion.
TSNode first_error(TSNode root) {
  TreeCursor cursor(root);
  TSNode found = root;
  while (true) {
    TSNode node = ts_tree_cursor_current_node(cursor.get());
    if (ts_node_is_missing(node) ||
        (ts_node_is_named(node) && std::string_view(ts_node_type(node)) == "ERROR")) {
      found = node;
      break;
    }
    if (ts_node_has_error(node) && ts_tree_cursor_goto_first_child(cursor.get())) continue;
    bool moved = false;
    while (!moved) {
      if (ts_tree_cursor_goto_next_sibling(cursor.get())) {
        moved = true;
      } else if (!ts_tree_cursor_goto_parent(cursor.get())) {
        break;
      }
    }
    if (!moved) break;
  }
  return found;
}

int count_lines(std::string_view text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

TreeHandle parse_text(TSParser* parser, std::string_view text) {
  ts_parser_set_timeout_micros(parser, BASE_TIMEOUT_MICROS + MICROS_PER_BYTE * text.size());
  const GuardedParse run = parse_guarded(parser, text);
  TreeHandle cst(run.tree);
  if (!cst) throw run.too_deep ? too_deep_error(text) : SyntaxError("source too complex to parse");
  return cst;
}

Tree convert(TSNode root, std::string_view text, const std::vector<std::uint32_t>& stars,
             int line_count) {
  std::vector<LogicalLine> logical_lines;
  Tree tree = convert_module(root, text, stars, logical_lines);
  check_indentation(text, std::move(logical_lines));
  tree.set_line_count(line_count);
  return tree;
}

}  // namespace

Tree parse(std::string_view source) {
  if (source.find('\0') != std::string_view::npos) throw SyntaxError("source code cannot contain null bytes");
  if (!common::is_valid_utf8(source))
    throw SyntaxError("(unicode error) 'utf-8' codec can't decode the source");
  std::string text = common::normalize_newlines(source);
  const int line_count = count_lines(text);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw SyntaxError("source too large to parse");

  install_stack_guard();  // before the parser: its allocation reads the runtime's allocator
  ParserHandle parser = new_parser(python_language());
  TreeHandle cst = parse_text(parser.get(), text);
  TSNode root = ts_tree_root_node(cst.get());
  // Some valid forms are errors to the grammar, or read with another indentation than CPython's:
  // they are read respelled, every token in its place. The respellings keep the meaning, so the
  // error reported is always the one of the text as written.
  const auto respelled_tree = [&]() -> std::optional<Tree> {
    const Respelling respelled = respell(text);
    if (!respelled.changed) return std::nullopt;
    TreeHandle second = parse_text(parser.get(), respelled.text);
    const TSNode second_root = ts_tree_root_node(second.get());
    if (ts_node_has_error(second_root)) return std::nullopt;
    try {
      return convert(second_root, respelled.text, respelled.stars, line_count);
    } catch (const SyntaxError&) {
      return std::nullopt;
    }
  };
  if (!ts_node_has_error(root)) {
    try {
      return convert(root, text, {}, line_count);
    } catch (const SyntaxError&) {
      if (std::optional<Tree> tree = respelled_tree()) return std::move(*tree);
      throw;
    }
  }
  if (std::optional<Tree> tree = respelled_tree()) return std::move(*tree);
  const TSPoint p = ts_node_start_point(first_error(root));
  throw SyntaxError("invalid syntax", static_cast<int>(p.row) + 1, static_cast<int>(p.column) + 1);
}

}  // namespace nurvex::pysource
