/*
 * Turns the text of one module into a syntax tree in CPython's shape, or throws SyntaxError. parse
 * checks for NUL bytes and UTF-8, normalizes line ends, and runs one guarded tree-sitter parse. A
 * work budget is shared between that parse and an optional second parse of a respelled text. A
 * clean tree is converted. When the first parse is cancelled, has errors, or its conversion
 * throws, the respelled parse is tried, and the error reported is still the one of the text as
 * written. convert reruns the whole conversion on a large stack when the converter asks for one.
 */
#include "pysource/parser.hpp"

#include <tree_sitter/api.h>

#include <limits>
#include <optional>

#include "common/errors.hpp"
#include "common/large_stack.hpp"
#include "common/text.hpp"
#include "pysource/converter.hpp"
#include "pysource/deep_source.hpp"
#include "pysource/indentation.hpp"
#include "pysource/parse_guard.hpp"
#include "pysource/python_language.hpp"
#include "pysource/respelling.hpp"
#include "pysource/stray_characters.hpp"
#include "pysource/tree_sitter_handles.hpp"

namespace nurvex::pysource {

namespace {

// The first ERROR or MISSING node, depth first, without recursion.
TSNode first_error(TSNode root) {
  TreeCursor cursor(root);
  // Starts as the root, so a tree flagged with an error but holding no ERROR or MISSING node
  // reports the root's start.
  TSNode found = root;
  while (true) {
    TSNode node = ts_tree_cursor_current_node(cursor.get());
    if (ts_node_is_missing(node) ||
        (ts_node_is_named(node) && std::string_view(ts_node_type(node)) == "ERROR")) {
      found = node;
      break;
    }
    // Descends only into subtrees that contain an error, so error-free parts of a large module are
    // skipped.
    if (ts_node_has_error(node) && ts_tree_cursor_goto_first_child(cursor.get())) continue;
    bool moved = false;
    // Climbs until some ancestor has a next sibling; failing to climb past the root ends the walk.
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

// A last line without a newline still counts: "a\nb" gives 2, "a\n" gives 1, "" gives 0.
int count_lines(std::string_view text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

// The syntax error of a parse that the guard or the budget cancelled.
SyntaxError cancelled_error(GuardedParse::Stop stop, std::string_view text) {
  return stop == GuardedParse::Stop::TooDeep ? too_deep_error(text)
                                             : SyntaxError("source too complex to parse");
}

Tree convert(TSNode root, std::string_view text, std::string_view written,
             const RespelledPlaces& respelled, int line_count) {
  // Stray characters are checked once, outside run, so a retry on the large stack does not repeat
  // the check.
  check_stray_characters(root, text);
  // Each run starts with fresh logical lines, so a run abandoned for NeedsLargeStack leaves
  // nothing behind for the retry.
  const auto run = [&](bool large_stack) {
    std::vector<LogicalLine> logical_lines;
    Tree tree = convert_module(root, text, written, respelled, logical_lines, large_stack);
    check_indentation(text, std::move(logical_lines));
    tree.set_line_count(line_count);
    return tree;
  };
  try {
    return run(false);
  } catch (const NeedsLargeStack&) {
  }
  Tree tree;
  common::run_on_large_stack(LARGE_STACK_BYTES, [&] { tree = run(true); });
  return tree;
}

}  // namespace

Tree parse(std::string_view source) {
  if (source.find('\0') != std::string_view::npos) throw SyntaxError("source code cannot contain null bytes");
  if (!common::is_valid_utf8(source))
    throw SyntaxError("(unicode error) 'utf-8' codec can't decode the source");
  std::string text = common::normalize_newlines(source);
  // Counted after newline normalization, so CR LF and a lone CR each count as one line end;
  // counted before the BOM is removed, which holds no newline.
  const int line_count = count_lines(text);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

  // Limited to 32 bits because tree-sitter's byte offsets, and the respelled places, are 32-bit.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw SyntaxError("source too large to parse");

  install_parse_guard();  // before the parser: its allocation reads the runtime's allocator
  ParserHandle parser = new_parser(python_language());
  // One budget for both parses: parse_guarded takes the work of the first parse from it, and the
  // respelled parse gets only what is left.
  std::uint64_t budget = work_budget(text.size());
  const GuardedParse first = parse_guarded(parser.get(), text, budget);
  const TreeHandle cst(first.tree);
  // Some valid forms are errors to the grammar, or read with another indentation than CPython's:
  // they are read respelled, every token in its place. The respellings keep the meaning, so the
  // error reported is always the one of the text as written.
  const auto respelled_tree = [&]() -> std::optional<Tree> {
    const Respelling respelled = respell(text);
    if (!respelled.changed) return std::nullopt;
    const TreeHandle second(parse_guarded(parser.get(), respelled.text, budget).tree);
    if (!second || ts_node_has_error(ts_tree_root_node(second.get()))) return std::nullopt;
    try {
      return convert(ts_tree_root_node(second.get()), respelled.text, text, respelled.places,
                     line_count);
    } catch (const SyntaxError&) {
      return std::nullopt;
    }
  };
  if (!cst) {
    if (std::optional<Tree> tree = respelled_tree()) return std::move(*tree);
    throw cancelled_error(first.stop, text);
  }
  const TSNode root = ts_tree_root_node(cst.get());
  if (!ts_node_has_error(root)) {
    try {
      return convert(root, text, text, {}, line_count);
    } catch (const SyntaxError&) {
      // A tree without errors can still be refused by conversion, for example by the indentation
      // or stray-character checks. The respelled text gets a chance before that error is rethrown.
      if (std::optional<Tree> tree = respelled_tree()) return std::move(*tree);
      throw;
    }
  }
  if (std::optional<Tree> tree = respelled_tree()) return std::move(*tree);
  const TSPoint p = ts_node_start_point(first_error(root));
  throw SyntaxError("invalid syntax", static_cast<int>(p.row) + 1, static_cast<int>(p.column) + 1);
}

void run_with_stack_for(const Tree& tree, const std::function<void()>& work) {
  if (tree.depth() <= SHALLOW_DEPTH) {
    work();
  } else {
    common::run_on_large_stack(LARGE_STACK_BYTES, work);
  }
}

}  // namespace nurvex::pysource
