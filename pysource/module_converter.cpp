// Conversion of a module: the concrete tree as the conversion reads it, the dispatch on
// statement kinds and blocks, and the checks CPython makes on lines that tree-sitter skips.
#include "pysource/module_converter.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <unordered_set>

#include "common/text.hpp"
#include "pysource/converter.hpp"
#include "pysource/tree_sitter_handles.hpp"

namespace nurvex::pysource {

// Builds the Module node from the root's named children through statement, then stores the root
// and the deepest nesting level seen. tree_ is moved out at the end, and convert_module builds a
// new converter for each call.
Tree ModuleConverter::run(TSNode root) {
  // A backslash that continues the last line into the end of the file.
  TSNode last = root;
  while (ts_node_child_count(last) > 0) last = ts_node_child(last, ts_node_child_count(last) - 1);
  // Descends through last children to the final leaf; a backslash with nothing after it but an
  // optional newline joins the last line to the end of the file.
  if (kind_of(last) == S::LineContinuation) {
    std::string_view tail = src_.substr(ts_node_start_byte(last));
    if (tail == "\\" || tail == "\\\n") fail("unexpected EOF while parsing", last);
  }
  Node* module = tree_.make(Kind::Module);
  NodeList body;
  for (const Kid& k : kids(root)) {
    if (k.named) statement(k, body);
  }
  add(module, F::body, std::move(body));
  // Entries left false are stars that no expression read.
  if (std::find(stars_read_.begin(), stars_read_.end(), false) != stars_read_.end()) {
    fail("invalid syntax", root);  // a star outside an expression
  }
  tree_.set_root(module);
  tree_.set_depth(max_depth_);
  return std::move(tree_);
}

// Over the limit, a converter on the shallow limit throws NeedsLargeStack, since the nesting may
// still be legal under MAX_DEPTH, the limit convert_module passes when large_stack is set; only at
// MAX_DEPTH is it a syntax error.
void ModuleConverter::enter_level(int level, TSNode at) {
  if (level > depth_limit_) {
    if (depth_limit_ < MAX_DEPTH) throw NeedsLargeStack{};
    fail("too deeply nested", at);
  }
  max_depth_ = std::max(max_depth_, level);
}

// Walks the children with a cursor because the cursor reports each child's field id. Comments and
// line continuations are dropped, so every caller sees only the tokens and nodes that matter.
std::vector<Kid> ModuleConverter::kids(TSNode node) const {
  std::vector<Kid> out;
  TreeCursor cursor(node);
  if (ts_tree_cursor_goto_first_child(cursor.get())) {
    do {
      TSNode child = ts_tree_cursor_current_node(cursor.get());
      bool named = ts_node_is_named(child);
      // Anonymous tokens such as keywords and punctuation all map to Other, so callers tell them
      // apart by text.
      S s = named ? sym_.named[ts_node_symbol(child)] : S::Other;
      if (s == S::Comment || s == S::LineContinuation) continue;
      out.push_back({child, s, named, ts_tree_cursor_current_field_id(cursor.get())});
    } while (ts_tree_cursor_goto_next_sibling(cursor.get()));
  }
  return out;
}

std::vector<Kid> ModuleConverter::named_kids(TSNode node) const {
  std::vector<Kid> out = kids(node);
  std::erase_if(out, [](const Kid& k) { return !k.named; });
  return out;
}

S ModuleConverter::kind_of(TSNode node) const {
  return ts_node_is_named(node) ? sym_.named[ts_node_symbol(node)] : S::Other;
}

std::string_view ModuleConverter::text(TSNode node) const {
  return src_.substr(ts_node_start_byte(node), ts_node_end_byte(node) - ts_node_start_byte(node));
}

bool ModuleConverter::has_comma(TSNode node) const {
  for (const Kid& k : kids(node)) {
    if (!k.named && text(k.node) == ",") return true;
  }
  return false;
}

int ModuleConverter::line_of(TSNode node) { return static_cast<int>(ts_node_start_point(node).row) + 1; }

// Copies the tree-sitter span, turning the 0-based rows into 1-based lines; columns stay byte
// offsets.
Node* ModuleConverter::make(Kind kind, TSNode at) {
  Node* node = tree_.make(kind);
  TSPoint start = ts_node_start_point(at);
  TSPoint end = ts_node_end_point(at);
  node->lineno = static_cast<int>(start.row) + 1;
  node->col_offset = static_cast<int>(start.column);
  node->end_lineno = static_cast<int>(end.row) + 1;
  node->end_col_offset = static_cast<int>(end.column);
  return node;
}

void ModuleConverter::add(Node* node, F field, NodeList nodes) {
  node->fields.push_back({field, std::move(nodes)});
}

void ModuleConverter::add_one(Node* node, F field, Node* child) {
  // A null child still adds the field, with an empty list.
  node->fields.push_back({field, child ? NodeList{child} : NodeList{}});
}

// Moves the start back only: a node at 3:4 whose first child starts at 2:0 is moved to 2:0, one
// whose child starts at 3:8 keeps 3:4.
void ModuleConverter::start_at(Node* node, const Node* first) {
  if (first->lineno < node->lineno ||
      (first->lineno == node->lineno && first->col_offset < node->col_offset)) {
    node->lineno = first->lineno;
    node->col_offset = first->col_offset;
  }
}

void ModuleConverter::end_at(Node* node, const Node* last) {
  node->end_lineno = last->end_lineno;
  node->end_col_offset = last->end_col_offset;
}

// Records the statement's 1-based line, byte column and current indent_depth_ in the form
// LogicalLine holds, which check_indentation compares against the text.
void ModuleConverter::logical_line(TSNode at) {
  TSPoint p = ts_node_start_point(at);
  lines_.push_back({static_cast<int>(p.row) + 1, static_cast<int>(p.column), indent_depth_});
}

std::string ModuleConverter::identifier(TSNode node) const { return identifier(node, src_); }

// Keywords are rejected; ASCII names are returned unchanged, and others are checked and
// NFKC-normalised, so the ligature "ﬁ" in a name reads as "fi".
std::string ModuleConverter::identifier(TSNode node, std::string_view source) const {
  const std::string_view raw =
      source.substr(ts_node_start_byte(node), ts_node_end_byte(node) - ts_node_start_byte(node));
  static const std::unordered_set<std::string_view> KEYWORDS = {
      "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class",
      "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global",
      "if", "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return",
      "try", "while", "with", "yield"};
  if (KEYWORDS.count(raw)) fail("invalid syntax", node);
  bool ascii = true;
  for (unsigned char c : raw) ascii = ascii && c < 0x80;
  if (ascii) return std::string(raw);
  // CPython checks and NFKC-normalises non-ASCII identifiers.
  std::u32string cps = common::to_u32(raw);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    auto cp = static_cast<UChar32>(cps[i]);
    // The first code point must be XID_Start or "_", each later one XID_Continue.
    bool ok = i == 0 ? (u_hasBinaryProperty(cp, UCHAR_XID_START) || cp == '_')
                     : u_hasBinaryProperty(cp, UCHAR_XID_CONTINUE);
    if (!ok) fail("invalid character in identifier", node);
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  // If the normaliser cannot be had, or normalising fails, the name is returned as written.
  if (U_FAILURE(status)) return std::string(raw);
  icu::UnicodeString normalized = nfkc->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size()))), status);
  std::string out;
  normalized.toUTF8String(out);
  return U_FAILURE(status) ? std::string(raw) : out;
}

// Parts of a compound statement whose statements are converted, and so checked, on their own;
// check_line_joins skips them when checking only a header.
bool ModuleConverter::is_body_part(S s) {
  switch (s) {
    case S::Block:
    case S::ElifClause:
    case S::ElseClause:
    case S::ExceptClause:
    case S::ExceptGroupClause:
    case S::FinallyClause:
    case S::CaseClause:
    case S::Decorator:
    case S::FunctionDefinition:
    case S::ClassDefinition:
      return true;
    default:
      return false;
  }
}

// True only if every newline in [from, to) directly follows a backslash: " \\\n  " between two
// tokens is a join, a plain "\n" ends the line.
bool ModuleConverter::continued(std::uint32_t from, std::uint32_t to) const {
  for (std::uint32_t i = from; i < to; ++i) {
    if (src_[i] == '\n' && (i == 0 || src_[i - 1] != '\\')) return false;
  }
  return true;
}

// Walks the tree in preorder with a cursor, without recursion. Each token outside brackets that
// starts on a later row than the previous token ended must be joined by backslashes, which catches
// line breaks tree-sitter accepts and CPython does not. in_string_stack saves in_string per level
// entered, and its size tells when the walk is back at the root.
void ModuleConverter::check_line_joins(TSNode root, bool header_only) {
  TreeCursor cursor(root);
  std::vector<bool> in_string_stack;
  bool in_string = false;
  int depth = 0;
  bool have_previous = false;
  std::uint32_t previous_row = 0;
  std::uint32_t previous_end = 0;
  while (true) {
    TSNode node = ts_tree_cursor_current_node(cursor.get());
    const bool named = ts_node_is_named(node);
    const S s = named ? sym_.named[ts_node_symbol(node)] : S::Other;
    bool enter = false;
    // The root itself is always walked, even when it is a definition.
    if (s == S::Comment || s == S::LineContinuation) {
      // comments never join or break lines; a backslash's join shows in the text between tokens
    } else if (header_only && is_body_part(s) && !ts_node_eq(node, root)) {
      // checked on their own
    } else if (ts_node_child_count(node) == 0 || s == S::String) {
      const std::uint32_t row = ts_node_start_point(node).row;
      // Inside string text and inside brackets, line breaks are allowed.
      if (!in_string && have_previous && row > previous_row && depth == 0 &&
          !continued(previous_end, ts_node_start_byte(node))) {
        fail("invalid syntax", node);
      }
      if (!named && !in_string) {
        std::string_view t = text(node);
        // Only anonymous tokens outside string text count as brackets, so a "(" in string text
        // does not change depth.
        if (t == "(" || t == "[" || t == "{") {
          if (++depth > MAX_BRACKETS) fail("too many nested parentheses", node);
        }
        if ((t == ")" || t == "]" || t == "}") && depth > 0) --depth;
      }
      previous_row = ts_node_end_point(node).row;
      previous_end = ts_node_end_byte(node);
      have_previous = true;
      // A string is checked as one token, then entered so that the tokens in its interpolations
      // are checked too.
      enter = s == S::String;  // its interpolations hold tokens of their own
    } else {
      enter = true;
    }
    if (enter && ts_tree_cursor_goto_first_child(cursor.get())) {
      in_string_stack.push_back(in_string);
      if (s == S::String) in_string = true;
      // Inside a replacement field code rules apply again, and the first token there is compared
      // with the field's own start, not with the string's end.
      if (s == S::Interpolation) {
        // A replacement field starts wherever the literal text around it has brought us.
        in_string = false;
        previous_row = ts_node_start_point(node).row;
        previous_end = ts_node_start_byte(node);
      }
      continue;
    }
    bool done = false;
    // Climbs until a sibling exists, restoring in_string at each level left.
    while (true) {
      if (in_string_stack.empty()) {  // back at the root
        done = true;
        break;
      }
      if (ts_tree_cursor_goto_next_sibling(cursor.get())) break;
      ts_tree_cursor_goto_parent(cursor.get());
      in_string = in_string_stack.back();
      in_string_stack.pop_back();
    }
    if (done) break;
  }
}

// Statements with bodies; statement checks only their header lines, because their bodies are
// checked as statements in turn.
bool ModuleConverter::is_compound(S s) {
  switch (s) {
    case S::IfStatement:
    case S::ForStatement:
    case S::WhileStatement:
    case S::TryStatement:
    case S::WithStatement:
    case S::MatchStatement:
    case S::FunctionDefinition:
    case S::ClassDefinition:
      return true;
    default:
      return false;
  }
}

void ModuleConverter::statement(const Kid& k, NodeList& out) {
  DepthGuard guard(*this, k.node);
  Context context(context_, k.s);
  logical_line(k.node);
  // A decorated definition is not checked as a whole here.
  if (k.s != S::DecoratedDefinition) check_line_joins(k.node, is_compound(k.s));
  Node* node = nullptr;
  switch (k.s) {
    case S::ExpressionStatement: node = expression_statement(k.node); break;
    case S::ReturnStatement: node = return_statement(k.node); break;
    case S::DeleteStatement: node = delete_statement(k.node); break;
    case S::RaiseStatement: node = raise_statement(k.node); break;
    case S::AssertStatement: node = assert_statement(k.node); break;
    case S::PassStatement: node = make(Kind::Pass, k.node); break;
    case S::BreakStatement: node = make(Kind::Break, k.node); break;
    case S::ContinueStatement: node = make(Kind::Continue, k.node); break;
    case S::GlobalStatement:
    case S::NonlocalStatement: node = scope_statement(k.node, k.s); break;
    case S::ImportStatement: node = import_statement(k.node); break;
    case S::FutureImportStatement:
    case S::ImportFromStatement: node = import_from(k.node, k.s == S::FutureImportStatement); break;
    case S::TypeAliasStatement: node = type_alias(k.node); break;
    case S::IfStatement: node = if_statement(k.node); break;
    case S::ForStatement: node = for_statement(k.node); break;
    case S::WhileStatement: node = while_statement(k.node); break;
    case S::TryStatement: node = try_statement(k.node); break;
    case S::WithStatement: node = with_statement(k.node); break;
    case S::MatchStatement: node = match_statement(k.node); break;
    case S::FunctionDefinition: node = function_def(k.node, {}); break;
    case S::ClassDefinition: node = class_def(k.node, {}); break;
    case S::DecoratedDefinition: node = decorated(k.node); break;
    case S::PrintStatement: node = print_chevron(k.node); break;
    case S::ExecStatement: fail("Missing parentheses in call to 'exec'", k.node);
    default: fail("invalid syntax", k.node);
  }
  out.push_back(node);
}

// An empty block fails at the header. The depth rises only when the body starts on a row after the
// colon: in "if x: y = 1" it stays, and y's column is not the line's first non-blank, so
// check_indentation skips that line.
NodeList ModuleConverter::block(TSNode blk, TSNode header, std::uint32_t colon_row) {
  auto ks = kids(blk);
  if (ks.empty()) fail("expected an indented block", header);
  const bool indented = ts_node_start_point(ks[0].node).row > colon_row;
  if (indented) ++indent_depth_;
  NodeList out;
  for (const Kid& k : ks) {
    if (k.named) statement(k, out);
  }
  if (indented) --indent_depth_;
  return out;
}

NodeList ModuleConverter::clause_body(TSNode clause) {
  // Without a ":" token before the Block, the clause's first row stands in for the colon's row.
  std::uint32_t colon_row = ts_node_start_point(clause).row;
  for (const Kid& k : kids(clause)) {
    if (!k.named && text(k.node) == ":") colon_row = ts_node_start_point(k.node).row;
    if (k.s == S::Block) return block(k.node, clause, colon_row);
  }
  fail("expected an indented block", clause);
}

// large_stack selects MAX_DEPTH instead of SHALLOW_DEPTH as the nesting limit; logical_lines is
// handed to the converter, which fills it through logical_line.
Tree convert_module(TSNode root, std::string_view text, std::string_view written,
                    const RespelledPlaces& respelled, std::vector<LogicalLine>& logical_lines,
                    bool large_stack) {
  ModuleConverter converter(text, written, respelled, logical_lines,
                            large_stack ? MAX_DEPTH : SHALLOW_DEPTH);
  return converter.run(root);
}

}  // namespace nurvex::pysource
