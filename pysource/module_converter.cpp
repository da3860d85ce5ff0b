// Conversion of statements, and the checks CPython makes on lines that tree-sitter skips.
#include "pysource/module_converter.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <unordered_set>

#include "common/text.hpp"
#include "pysource/converter.hpp"

namespace nurvex::pysource {

Tree ModuleConverter::run(TSNode root) {
  // A backslash that continues the last line into the end of the file.
  TSNode last = root;
  while (ts_node_child_count(last) > 0) last = ts_node_child(last, ts_node_child_count(last) - 1);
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
  tree_.set_root(module);
  return std::move(tree_);
}

std::vector<Kid> ModuleConverter::kids(TSNode node) const {
  std::vector<Kid> out;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&cursor);
      bool named = ts_node_is_named(child);
      S s = named ? sym_.named[ts_node_symbol(child)] : S::Other;
      if (s == S::Comment || s == S::LineContinuation) continue;
      out.push_back({child, s, named, ts_tree_cursor_current_field_id(&cursor)});
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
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

int ModuleConverter::line_of(TSNode node) { return static_cast<int>(ts_node_start_point(node).row) + 1; }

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
  node->fields.push_back({field, child ? NodeList{child} : NodeList{}});
}

void ModuleConverter::end_at(Node* node, const Node* last) {
  node->end_lineno = last->end_lineno;
  node->end_col_offset = last->end_col_offset;
}

void ModuleConverter::logical_line(TSNode at) {
  TSPoint p = ts_node_start_point(at);
  lines_.push_back({static_cast<int>(p.row) + 1, static_cast<int>(p.column), indent_depth_});
}

std::string ModuleConverter::identifier(TSNode node) const {
  std::string_view raw = text(node);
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
    bool ok = i == 0 ? (u_hasBinaryProperty(cp, UCHAR_XID_START) || cp == '_')
                     : u_hasBinaryProperty(cp, UCHAR_XID_CONTINUE);
    if (!ok) fail("invalid character in identifier", node);
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return std::string(raw);
  icu::UnicodeString normalized = nfkc->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size()))), status);
  std::string out;
  normalized.toUTF8String(out);
  return U_FAILURE(status) ? std::string(raw) : out;
}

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

bool ModuleConverter::continued(std::uint32_t from, std::uint32_t to) const {
  for (std::uint32_t i = from; i < to; ++i) {
    if (src_[i] == '\n' && (i == 0 || src_[i - 1] != '\\')) return false;
  }
  return true;
}

void ModuleConverter::check_line_joins(TSNode root, bool header_only) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  std::vector<bool> in_string_stack;
  bool in_string = false;
  int depth = 0;
  bool have_previous = false;
  std::uint32_t previous_row = 0;
  std::uint32_t previous_end = 0;
  TSNode failure{};
  bool failed = false;
  while (true) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    const bool named = ts_node_is_named(node);
    const S s = named ? sym_.named[ts_node_symbol(node)] : S::Other;
    bool enter = false;
    if (s == S::Comment) {
      // comments never join or break lines
    } else if (header_only && is_body_part(s) && !ts_node_eq(node, root)) {
      // checked on their own
    } else if (ts_node_child_count(node) == 0 || s == S::String) {
      const std::uint32_t row = ts_node_start_point(node).row;
      if (!in_string && have_previous && row > previous_row && depth == 0 &&
          !continued(previous_end, ts_node_start_byte(node))) {
        failure = node;
        failed = true;
        break;
      }
      if (!named && !in_string) {
        std::string_view t = text(node);
        if (t == "(" || t == "[" || t == "{") {
          if (++depth > MAX_BRACKETS) {
            ts_tree_cursor_delete(&cursor);
            fail("too many nested parentheses", node);
          }
        }
        if ((t == ")" || t == "]" || t == "}") && depth > 0) --depth;
      }
      previous_row = ts_node_end_point(node).row;
      previous_end = ts_node_end_byte(node);
      have_previous = true;
      enter = s == S::String;  // its interpolations hold tokens of their own
    } else {
      enter = true;
    }
    if (enter && ts_tree_cursor_goto_first_child(&cursor)) {
      in_string_stack.push_back(in_string);
      if (s == S::String) in_string = true;
      if (s == S::Interpolation) {
        // A replacement field starts wherever the literal text around it has brought us.
        in_string = false;
        previous_row = ts_node_start_point(node).row;
        previous_end = ts_node_start_byte(node);
      }
      continue;
    }
    bool done = false;
    while (true) {
      if (in_string_stack.empty()) {  // back at the root
        done = true;
        break;
      }
      if (ts_tree_cursor_goto_next_sibling(&cursor)) break;
      ts_tree_cursor_goto_parent(&cursor);
      in_string = in_string_stack.back();
      in_string_stack.pop_back();
    }
    if (done) break;
  }
  ts_tree_cursor_delete(&cursor);
  if (failed) fail("invalid syntax", failure);
}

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
  DepthGuard guard(depth_, k.node);
  Context context(context_, k.s);
  logical_line(k.node);
  if (k.s != S::DecoratedDefinition) check_line_joins(k.node, is_compound(k.s));
  Node* node = nullptr;
  switch (k.s) {
    case S::ExpressionStatement: node = expression_statement(k.node); break;
    case S::ReturnStatement: {
      node = make(Kind::Return, k.node);
      auto ks = named_kids(k.node);
      add_one(node, F::value, ks.empty() ? nullptr : expr(ks[0].node));
      break;
    }
    case S::DeleteStatement: {
      node = make(Kind::Delete, k.node);
      auto ks = named_kids(k.node);
      NodeList targets;
      if (!ks.empty() && ks[0].s == S::ExpressionList) {
        for (const Kid& t : named_kids(ks[0].node)) targets.push_back(expr(t.node));
      } else {
        for (const Kid& t : ks) targets.push_back(expr(t.node));
      }
      for (Node* t : targets) check_target(t, Target::Del, k.node);
      add(node, F::targets, std::move(targets));
      break;
    }
    case S::RaiseStatement: node = raise_statement(k.node); break;
    case S::AssertStatement: {
      node = make(Kind::Assert, k.node);
      auto ks = named_kids(k.node);
      if (ks.empty() || ks.size() > 2) fail("invalid syntax", k.node);
      add_one(node, F::test, unstarred(ks[0].node));
      add_one(node, F::msg, ks.size() > 1 ? unstarred(ks[1].node) : nullptr);
      break;
    }
    case S::PassStatement: node = make(Kind::Pass, k.node); break;
    case S::BreakStatement: node = make(Kind::Break, k.node); break;
    case S::ContinueStatement: node = make(Kind::Continue, k.node); break;
    case S::GlobalStatement:
    case S::NonlocalStatement: {
      node = make(k.s == S::GlobalStatement ? Kind::Global : Kind::Nonlocal, k.node);
      for (const Kid& n : named_kids(k.node)) node->identifiers.push_back(identifier(n.node));
      break;
    }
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
  std::uint32_t colon_row = ts_node_start_point(clause).row;
  for (const Kid& k : kids(clause)) {
    if (!k.named && text(k.node) == ":") colon_row = ts_node_start_point(k.node).row;
    if (k.s == S::Block) return block(k.node, clause, colon_row);
  }
  fail("expected an indented block", clause);
}

Node* ModuleConverter::expression_statement(TSNode node) {
  auto ks = named_kids(node);
  if (ks.empty()) fail("invalid syntax", node);
  if (ks.size() == 1 && ks[0].s == S::Assignment) return assignment(node, ks[0].node);
  if (ks.size() == 1 && ks[0].s == S::AugmentedAssignment) {
    Node* stmt = make(Kind::AugAssign, node);
    Node* target = nullptr;
    Node* value = nullptr;
    for (const Kid& k : kids(ks[0].node)) {
      if (k.field == sym_.f_left) target = expr(k.node);
      else if (k.field == sym_.f_right) value = rhs(k.node);
      else if (!k.named) stmt->op = binary_op(text(k.node).substr(0, text(k.node).size() - 1));
    }
    if (!target || !value) fail("invalid syntax", node);
    check_target(target, Target::Aug, node);
    add_one(stmt, F::target, target);
    add_one(stmt, F::value, value);
    return stmt;
  }
  Node* stmt = make(Kind::Expr, node);
  bool comma = false;
  for (const Kid& k : kids(node)) comma = comma || (!k.named && text(k.node) == ",");
  if (ks.size() == 1 && !comma) {
    if (ks[0].s == S::NamedExpression) fail("invalid syntax", ks[0].node);
    add_one(stmt, F::value, expr(ks[0].node));
  } else {
    Node* tuple = make(Kind::Tuple, node);
    NodeList elts;
    for (const Kid& k : ks) elts.push_back(expr(k.node));
    add(tuple, F::elts, std::move(elts));
    add_one(stmt, F::value, tuple);
  }
  return stmt;
}

Node* ModuleConverter::rhs(TSNode node) {
  S s = kind_of(node);
  if (s == S::Assignment || s == S::AugmentedAssignment) fail("invalid syntax", node);
  return expr(node);
}

Node* ModuleConverter::assignment(TSNode stmt_node, TSNode node) {
  NodeList targets;
  TSNode annotation{};
  bool has_annotation = false;
  TSNode value{};
  bool has_value = false;
  TSNode first_target{};
  TSNode current = node;
  while (true) {
    TSNode right{};
    bool has_right = false;
    for (const Kid& k : kids(current)) {
      if (k.field == sym_.f_left) {
        if (targets.empty()) first_target = k.node;
        targets.push_back(expr(k.node));
      } else if (k.field == sym_.f_type) {
        if (current.id != node.id || has_annotation) fail("invalid syntax", k.node);
        annotation = k.node;
        has_annotation = true;
      } else if (k.field == sym_.f_right) {
        right = k.node;
        has_right = true;
      }
    }
    if (!has_right) break;
    if (kind_of(right) == S::Assignment) {
      if (has_annotation) fail("invalid syntax", right);
      current = right;
      continue;
    }
    value = right;
    has_value = true;
    break;
  }
  if (targets.empty()) fail("invalid syntax", node);
  if (has_annotation) {
    Node* stmt = make(Kind::AnnAssign, stmt_node);
    check_target(targets[0], Target::Ann, stmt_node);
    stmt->simple = kind_of(first_target) == S::Identifier ? 1 : 0;
    add_one(stmt, F::target, targets[0]);
    add_one(stmt, F::annotation, type_expr(annotation));
    add_one(stmt, F::value, has_value ? rhs(value) : nullptr);
    return stmt;
  }
  if (!has_value) fail("invalid syntax", node);
  Node* stmt = make(Kind::Assign, stmt_node);
  for (Node* t : targets) check_target(t, Target::Store, stmt_node);
  add(stmt, F::targets, std::move(targets));
  add_one(stmt, F::value, rhs(value));
  return stmt;
}

Node* ModuleConverter::raise_statement(TSNode node) {
  Node* stmt = make(Kind::Raise, node);
  Node* exc = nullptr;
  Node* cause = nullptr;
  for (const Kid& k : named_kids(node)) {
    if (k.s == S::ExpressionList) fail("invalid syntax", k.node);
    if (ts_node_is_null(ts_node_child_by_field_name(node, "cause", 5)) ||
        !ts_node_eq(ts_node_child_by_field_name(node, "cause", 5), k.node)) {
      exc = unstarred(k.node);
    } else {
      cause = unstarred(k.node);
    }
  }
  add_one(stmt, F::exc, exc);
  add_one(stmt, F::cause, cause);
  return stmt;
}

std::string ModuleConverter::dotted(TSNode node) const {
  std::string out;
  for (const Kid& k : named_kids(node)) {
    if (!out.empty()) out.push_back('.');
    out += identifier(k.node);
  }
  return out;
}

Node* ModuleConverter::alias(TSNode node) {
  Node* a = make(Kind::alias, node);
  S s = kind_of(node);
  if (s == S::AliasedImport) {
    for (const Kid& k : named_kids(node)) {
      if (k.s == S::DottedName) a->name = dotted(k.node);
      else if (k.s == S::Identifier) a->asname = identifier(k.node);
    }
  } else if (s == S::DottedName) {
    a->name = dotted(node);
  } else if (s == S::WildcardImport) {
    a->name = "*";
  } else {
    fail("invalid syntax", node);
  }
  a->has_name = true;
  return a;
}

Node* ModuleConverter::import_statement(TSNode node) {
  Node* stmt = make(Kind::Import, node);
  NodeList names;
  for (const Kid& k : named_kids(node)) names.push_back(alias(k.node));
  add(stmt, F::names, std::move(names));
  return stmt;
}

Node* ModuleConverter::import_from(TSNode node, bool future) {
  Node* stmt = make(Kind::ImportFrom, node);
  NodeList names;
  auto ks = kids(node);
  bool parenthesized = false;
  bool seen_import = false;
  if (future) {
    stmt->name = "__future__";
    stmt->has_name = true;
  }
  for (const Kid& k : ks) {
    if (!k.named) {
      std::string_view t = text(k.node);
      if (t == "import") seen_import = true;
      if (t == "(") parenthesized = true;
      continue;
    }
    if (!seen_import) {
      if (k.s == S::DottedName) {
        stmt->name = dotted(k.node);
        stmt->has_name = true;
      } else if (k.s == S::RelativeImport) {
        for (const Kid& r : named_kids(k.node)) {
          if (r.s == S::ImportPrefix) {
            stmt->level = static_cast<int>(text(r.node).size());
          } else if (r.s == S::DottedName) {
            stmt->name = dotted(r.node);
            stmt->has_name = true;
          }
        }
      }
      continue;
    }
    Node* a = alias(k.node);
    if (a->name.find('.') != std::string::npos) fail("invalid syntax", k.node);  // "from m import a.b"
    names.push_back(a);
  }
  if (!ks.empty() && !ks.back().named && text(ks.back().node) == "," && !parenthesized) {
    fail("trailing comma not allowed without surrounding parentheses", ks.back().node);
  }
  add(stmt, F::names, std::move(names));
  return stmt;
}

Node* ModuleConverter::type_alias(TSNode node) {
  Node* stmt = make(Kind::TypeAlias, node);
  Node* name = nullptr;
  NodeList params;
  Node* value = nullptr;
  for (const Kid& k : named_kids(node)) {
    if (k.field == sym_.f_left) {
      auto inner = named_kids(k.node);
      if (inner.size() != 1) fail("invalid syntax", k.node);
      if (inner[0].s == S::Identifier) {
        name = make(Kind::Name, inner[0].node);
        name->name = identifier(inner[0].node);
      } else if (inner[0].s == S::GenericType) {
        for (const Kid& g : named_kids(inner[0].node)) {
          if (g.s == S::Identifier) {
            name = make(Kind::Name, g.node);
            name->name = identifier(g.node);
          } else if (g.s == S::TypeParameter) {
            params = type_params(g.node);
          }
        }
      } else {
        return misparsed_type_assignment(node);
      }
    } else if (k.field == sym_.f_right) {
      value = type_expr(k.node);
    }
  }
  if (!name || !value) fail("invalid syntax", node);
  add_one(stmt, F::name, name);
  add(stmt, F::type_params, std::move(params));
  add_one(stmt, F::value, value);
  return stmt;
}

Node* ModuleConverter::print_chevron(TSNode node) {
  auto ks = named_kids(node);
  if (ks.empty() || kind_of(ks[0].node) != S::Other ||
      std::string_view(ts_node_type(ks[0].node)) != "chevron") {
    fail("Missing parentheses in call to 'print'", node);
  }
  auto target = named_kids(ks[0].node);
  if (target.size() != 1) fail("invalid syntax", node);
  TSNode keyword = ts_node_child(node, 0);
  Node* shift = make(Kind::BinOp, ks[0].node);
  shift->lineno = line_of(keyword);
  shift->col_offset = static_cast<int>(ts_node_start_point(keyword).column);
  shift->op = Op::RShift;
  Node* name = make(Kind::Name, keyword);
  name->name = "print";
  name->has_name = true;
  add_one(shift, F::left, name);
  add_one(shift, F::right, expr(target[0].node));
  Node* stmt = make(Kind::Expr, node);
  bool comma = false;
  for (const Kid& k : kids(node)) comma = comma || (!k.named && text(k.node) == ",");
  if (ks.size() == 1 && !comma) {
    add_one(stmt, F::value, shift);
    return stmt;
  }
  Node* tuple = make(Kind::Tuple, node);
  NodeList elts{shift};
  for (std::size_t i = 1; i < ks.size(); ++i) elts.push_back(expr(ks[i].node));
  add(tuple, F::elts, std::move(elts));
  add_one(stmt, F::value, tuple);
  return stmt;
}

Node* ModuleConverter::misparsed_type_assignment(TSNode node) {
  TSNode left{};
  TSNode right{};
  TSNode keyword = ts_node_child(node, 0);
  for (const Kid& k : kids(node)) {
    if (k.field == sym_.f_left) left = named_kids(k.node).at(0).node;
    if (k.field == sym_.f_right) right = k.node;
  }
  if (ts_node_is_null(left) || ts_node_is_null(right)) fail("invalid syntax", node);
  // The innermost primary of the target, and its parent in the converted target.
  TSNode primary = left;
  int steps = 0;
  while (true) {
    S s = kind_of(primary);
    if (s != S::Attribute && s != S::Subscript && s != S::Call) break;
    primary = named_kids(primary).at(0).node;
    ++steps;
  }
  S primary_kind = kind_of(primary);
  if (steps == 0 || (primary_kind != S::ParenthesizedExpression && primary_kind != S::Tuple)) {
    fail("invalid syntax", node);
  }
  Node* target = expr(left);
  Node* parent = target;
  for (int i = 1; i < steps; ++i) parent = parent->fields.front().nodes.front();
  Node*& slot = parent->fields.front().nodes.front();
  Node* call = make(Kind::Call, primary);
  call->lineno = line_of(keyword);
  call->col_offset = static_cast<int>(ts_node_start_point(keyword).column);
  Node* func = make(Kind::Name, keyword);
  func->name = "type";
  func->has_name = true;
  add_one(call, F::func, func);
  add(call, F::args, primary_kind == S::Tuple ? slot->get(F::elts) : NodeList{slot});
  add(call, F::keywords, {});
  slot = call;
  // Positions of the chain now start at the keyword.
  for (Node* n = target; n != call; n = n->fields.front().nodes.front()) {
    n->lineno = call->lineno;
    n->col_offset = call->col_offset;
  }
  check_target(target, Target::Store, node);
  Node* stmt = make(Kind::Assign, node);
  add(stmt, F::targets, NodeList{target});
  add_one(stmt, F::value, type_expr(right));
  return stmt;
}

Node* ModuleConverter::if_statement(TSNode node) {
  auto ks = kids(node);
  Node* top = nullptr;
  Node* current = nullptr;
  std::vector<Node*> chain;
  Node* test = nullptr;
  NodeList body;
  std::uint32_t colon_row = ts_node_start_point(node).row;
  for (const Kid& k : ks) {
    if (!k.named) {
      if (text(k.node) == ":") colon_row = ts_node_start_point(k.node).row;
      continue;
    }
    if (k.s == S::Block) {
      body = block(k.node, node, colon_row);
      top = current = make(Kind::If, node);
      add_one(current, F::test, test);
      add(current, F::body, std::move(body));
      chain.push_back(current);
    } else if (k.s == S::ElifClause) {
      logical_line(k.node);
      check_line_joins(k.node, true);
      Node* elif = make(Kind::If, k.node);
      Node* elif_test = nullptr;
      for (const Kid& c : named_kids(k.node)) {
        if (c.s != S::Block) {
          elif_test = unstarred(c.node);
          break;
        }
      }
      add_one(elif, F::test, elif_test);
      add(elif, F::body, clause_body(k.node));
      if (!current) fail("invalid syntax", k.node);
      add(current, F::orelse, NodeList{elif});
      current = elif;
      chain.push_back(current);
    } else if (k.s == S::ElseClause) {
      logical_line(k.node);
      check_line_joins(k.node, true);
      if (!current) fail("invalid syntax", k.node);
      add(current, F::orelse, clause_body(k.node));
    } else if (!test) {
      test = unstarred(k.node);
    }
  }
  if (!top) fail("invalid syntax", node);
  for (Node* n : chain) {
    if (n->fields.size() == 2) add(n, F::orelse, {});
  }
  // Every If of the chain ends where the chain's last statement ends.
  for (Node* n : chain) end_at(n, last_statement_end(n));
  return top;
}

const Node* ModuleConverter::last_statement_end(const Node* n) {
  static const F order[] = {F::finalbody, F::orelse, F::handlers, F::cases, F::body};
  const Node* current = n;
  for (int guard = 0; guard < 10000; ++guard) {
    const Node* next = nullptr;
    for (F f : order) {
      const auto& list = current->get(f);
      if (!list.empty()) {
        next = list.back();
        break;
      }
    }
    if (!next) return current;
    current = next;
  }
  return current;
}

Node* ModuleConverter::for_statement(TSNode node) {
  auto ks = kids(node);
  bool is_async = !ks.empty() && !ks[0].named && text(ks[0].node) == "async";
  Node* stmt = make(is_async ? Kind::AsyncFor : Kind::For, node);
  Node* target = nullptr;
  Node* iter = nullptr;
  NodeList body;
  NodeList orelse;
  std::uint32_t colon_row = ts_node_start_point(node).row;
  for (const Kid& k : ks) {
    if (!k.named) {
      if (text(k.node) == ":") colon_row = ts_node_start_point(k.node).row;
    } else if (k.field == sym_.f_left) {
      target = expr(k.node);
    } else if (k.field == sym_.f_right) {
      iter = expr(k.node);
    } else if (k.s == S::Block) {
      body = block(k.node, node, colon_row);
    } else if (k.s == S::ElseClause) {
      logical_line(k.node);
      check_line_joins(k.node, true);
      orelse = clause_body(k.node);
    }
  }
  if (!target || !iter) fail("invalid syntax", node);
  check_target(target, Target::Store, node);
  add_one(stmt, F::target, target);
  add_one(stmt, F::iter, iter);
  add(stmt, F::body, std::move(body));
  add(stmt, F::orelse, std::move(orelse));
  end_at(stmt, last_statement_end(stmt));
  return stmt;
}

Node* ModuleConverter::while_statement(TSNode node) {
  Node* stmt = make(Kind::While, node);
  Node* test = nullptr;
  NodeList body;
  NodeList orelse;
  std::uint32_t colon_row = ts_node_start_point(node).row;
  for (const Kid& k : kids(node)) {
    if (!k.named) {
      if (text(k.node) == ":") colon_row = ts_node_start_point(k.node).row;
    } else if (k.s == S::Block) {
      body = block(k.node, node, colon_row);
    } else if (k.s == S::ElseClause) {
      logical_line(k.node);
      check_line_joins(k.node, true);
      orelse = clause_body(k.node);
    } else if (!test) {
      test = unstarred(k.node);
    }
  }
  add_one(stmt, F::test, test);
  add(stmt, F::body, std::move(body));
  add(stmt, F::orelse, std::move(orelse));
  end_at(stmt, last_statement_end(stmt));
  return stmt;
}

Node* ModuleConverter::try_statement(TSNode node) {
  NodeList body;
  NodeList handlers;
  NodeList orelse;
  NodeList finalbody;
  bool plain = false;
  bool star = false;
  std::uint32_t colon_row = ts_node_start_point(node).row;
  for (const Kid& k : kids(node)) {
    if (!k.named) {
      if (text(k.node) == ":") colon_row = ts_node_start_point(k.node).row;
      continue;
    }
    switch (k.s) {
      case S::Block: body = block(k.node, node, colon_row); break;
      case S::ExceptClause:
      case S::ExceptGroupClause: {
        logical_line(k.node);
        check_line_joins(k.node, true);
        bool is_star = false;
        handlers.push_back(except_handler(k.node, k.s == S::ExceptGroupClause, is_star));
        (is_star ? star : plain) = true;
        break;
      }
      case S::ElseClause:
        logical_line(k.node);
        check_line_joins(k.node, true);
        orelse = clause_body(k.node);
        break;
      case S::FinallyClause:
        logical_line(k.node);
        check_line_joins(k.node, true);
        finalbody = clause_body(k.node);
        break;
      default: fail("invalid syntax", k.node);
    }
  }
  if (plain && star) fail("cannot have both 'except' and 'except*' on the same 'try'", node);
  if (handlers.empty() && finalbody.empty()) fail("expected 'except' or 'finally' block", node);
  Node* stmt = make(star ? Kind::TryStar : Kind::Try, node);
  add(stmt, F::body, std::move(body));
  add(stmt, F::handlers, std::move(handlers));
  add(stmt, F::orelse, std::move(orelse));
  add(stmt, F::finalbody, std::move(finalbody));
  end_at(stmt, last_statement_end(stmt));
  return stmt;
}

Node* ModuleConverter::except_handler(TSNode node, bool group, bool& is_star) {
  Node* handler = make(Kind::ExceptHandler, node);
  Node* type = nullptr;
  is_star = group;
  for (const Kid& k : kids(node)) {
    if (!k.named) {
      std::string_view t = text(k.node);
      if (t == ",") fail("multiple exception types must be parenthesized", k.node);
      continue;
    }
    if (k.s == S::Block) continue;
    TSNode value = k.node;
    S s = k.s;
    if (s == S::ListSplat) {  // "except *E" spelled with a space
      is_star = true;
      auto inner = named_kids(value);
      if (inner.empty()) fail("invalid syntax", value);
      value = inner[0].node;
      s = inner[0].s;
    }
    if (s == S::AsPattern) {
      for (const Kid& a : kids(value)) {
        if (a.s == S::ListSplat && !type) {
          is_star = true;
          auto inner = named_kids(a.node);
          if (inner.size() != 1) fail("invalid syntax", a.node);
          type = expr(inner[0].node);
        } else if (a.s == S::AsPatternTarget) {
          auto target = named_kids(a.node);
          if (target.size() != 1 || target[0].s != S::Identifier) fail("invalid syntax", a.node);
          handler->name = identifier(target[0].node);
          handler->has_name = true;
        } else if (a.named && !type) {
          type = expr(a.node);
        }
      }
    } else if (!type) {
      type = expr(value);
    } else if (s == S::Identifier && !handler->has_name) {
      handler->name = identifier(value);
      handler->has_name = true;
    }
  }
  if (is_star && !type) fail("expected one or more exception types", node);
  add_one(handler, F::type, type);
  add(handler, F::body, clause_body(node));
  end_at(handler, last_statement_end(handler));
  return handler;
}

Node* ModuleConverter::with_item(TSNode node) {
  Node* item = make(Kind::withitem, node);
  auto ks = named_kids(node);
  if (ks.empty()) fail("invalid syntax", node);
  TSNode value = ks[0].node;
  S value_kind = ks[0].s;
  if (value_kind == S::ParenthesizedExpression) {  // "with (a as b):"
    auto inner = named_kids(value);
    if (inner.size() == 1 && inner[0].s == S::AsPattern) {
      value = inner[0].node;
      value_kind = S::AsPattern;
    }
  }
  if (value_kind == S::AsPattern) {
    Node* context = nullptr;
    Node* vars = nullptr;
    for (const Kid& a : kids(value)) {
      if (a.s == S::AsPatternTarget) {
        auto target = named_kids(a.node);
        if (target.size() != 1) fail("invalid syntax", a.node);
        vars = expr(target[0].node);
        check_target(vars, Target::Store, a.node);
      } else if (a.named && !context) {
        context = unstarred(a.node);
      }
    }
    add_one(item, F::context_expr, context);
    add_one(item, F::optional_vars, vars);
  } else {
    add_one(item, F::context_expr, unstarred(value));
    add_one(item, F::optional_vars, nullptr);
  }
  return item;
}

Node* ModuleConverter::with_statement(TSNode node) {
  auto ks = kids(node);
  bool is_async = !ks.empty() && !ks[0].named && text(ks[0].node) == "async";
  Node* stmt = make(is_async ? Kind::AsyncWith : Kind::With, node);
  NodeList items;
  NodeList body;
  std::uint32_t colon_row = ts_node_start_point(node).row;
  for (const Kid& k : ks) {
    if (!k.named) {
      if (text(k.node) == ":") colon_row = ts_node_start_point(k.node).row;
    } else if (k.s == S::WithClause) {
      for (const Kid& w : named_kids(k.node)) items.push_back(with_item(w.node));
    } else if (k.s == S::Block) {
      body = block(k.node, node, colon_row);
    }
  }
  add(stmt, F::items, std::move(items));
  add(stmt, F::body, std::move(body));
  end_at(stmt, last_statement_end(stmt));
  return stmt;
}

Node* ModuleConverter::decorated(TSNode node) {
  NodeList decorators;
  for (const Kid& k : named_kids(node)) {
    if (k.s == S::Decorator) {
      logical_line(k.node);
      check_line_joins(k.node, false);
      auto inner = named_kids(k.node);
      if (inner.size() != 1) fail("invalid syntax", k.node);
      Context context(context_, S::Decorator);
      decorators.push_back(unstarred(inner[0].node));
    } else if (k.s == S::FunctionDefinition) {
      logical_line(k.node);
      check_line_joins(k.node, true);
      return function_def(k.node, std::move(decorators));
    } else if (k.s == S::ClassDefinition) {
      logical_line(k.node);
      check_line_joins(k.node, true);
      return class_def(k.node, std::move(decorators));
    }
  }
  fail("invalid syntax", node);
}

Node* ModuleConverter::function_def(TSNode node, NodeList decorators) {
  Context context(context_, S::FunctionDefinition);
  auto ks = kids(node);
  bool is_async = !ks.empty() && !ks[0].named && text(ks[0].node) == "async";
  Node* def = make(is_async ? Kind::AsyncFunctionDef : Kind::FunctionDef, node);
  Node* args = nullptr;
  Node* returns = nullptr;
  NodeList params;
  NodeList body;
  std::uint32_t colon_row = ts_node_start_point(node).row;
  bool seen_name = false;
  for (const Kid& k : ks) {
    if (!k.named) {
      if (text(k.node) == ":") colon_row = ts_node_start_point(k.node).row;
      continue;
    }
    switch (k.s) {
      case S::Identifier:
        if (!seen_name) {
          def->name = identifier(k.node);
          def->has_name = seen_name = true;
        }
        break;
      case S::TypeParameter: params = type_params(k.node); break;
      case S::Parameters: args = arguments(k.node); break;
      case S::Type: returns = type_expr(k.node); break;
      case S::Block: body = block(k.node, node, colon_row); break;
      default: fail("invalid syntax", k.node);
    }
  }
  if (!args) fail("invalid syntax", node);
  add_one(def, F::args, args);
  add(def, F::body, std::move(body));
  add(def, F::decorator_list, std::move(decorators));
  add_one(def, F::returns, returns);
  add(def, F::type_params, std::move(params));
  end_at(def, last_statement_end(def));
  return def;
}

Node* ModuleConverter::class_def(TSNode node, NodeList decorators) {
  Context context(context_, S::ClassDefinition);
  Node* def = make(Kind::ClassDef, node);
  NodeList bases;
  NodeList keywords;
  NodeList params;
  NodeList body;
  std::uint32_t colon_row = ts_node_start_point(node).row;
  bool seen_name = false;
  for (const Kid& k : kids(node)) {
    if (!k.named) {
      if (text(k.node) == ":") colon_row = ts_node_start_point(k.node).row;
      continue;
    }
    switch (k.s) {
      case S::Identifier:
        if (!seen_name) {
          def->name = identifier(k.node);
          def->has_name = seen_name = true;
        }
        break;
      case S::TypeParameter: params = type_params(k.node); break;
      case S::ArgumentList: call_arguments(k.node, bases, keywords); break;
      case S::Block: body = block(k.node, node, colon_row); break;
      default: fail("invalid syntax", k.node);
    }
  }
  add(def, F::bases, std::move(bases));
  add(def, F::keywords, std::move(keywords));
  add(def, F::body, std::move(body));
  add(def, F::decorator_list, std::move(decorators));
  add(def, F::type_params, std::move(params));
  end_at(def, last_statement_end(def));
  return def;
}

NodeList ModuleConverter::type_params(TSNode node) {
  NodeList out;
  for (const Kid& k : named_kids(node)) {
    TSNode t = k.node;
    auto inner = named_kids(t);
    if (k.s == S::Type && inner.size() == 1) {
      t = inner[0].node;
    }
    S s = kind_of(t);
    if (s == S::Identifier) {
      Node* p = make(Kind::TypeVar, t);
      p->name = identifier(t);
      p->has_name = true;
      add_one(p, F::bound, nullptr);
      out.push_back(p);
    } else if (s == S::ConstrainedType) {
      auto parts = named_kids(t);
      if (parts.size() != 2) fail("invalid syntax", t);
      Node* p = make(Kind::TypeVar, t);
      auto name = named_kids(parts[0].node);
      if (name.size() != 1 || name[0].s != S::Identifier) fail("invalid syntax", t);
      p->name = identifier(name[0].node);
      p->has_name = true;
      add_one(p, F::bound, type_expr(parts[1].node));
      out.push_back(p);
    } else if (s == S::SplatType) {
      auto ks = kids(t);
      bool double_star = !ks.empty() && text(ks[0].node) == "**";
      Node* p = make(double_star ? Kind::ParamSpec : Kind::TypeVarTuple, t);
      for (const Kid& c : ks) {
        if (c.s == S::Identifier) p->name = identifier(c.node);
      }
      p->has_name = true;
      out.push_back(p);
    } else {
      fail("invalid syntax", t);
    }
  }
  return out;
}

Tree convert_module(TSNode root, std::string_view text, std::vector<LogicalLine>& logical_lines) {
  ModuleConverter converter(text, logical_lines);
  return converter.run(root);
}

}  // namespace nurvex::pysource
