// Conversion of simple statements: expressions and assignments, return, del, raise, assert,
// global and nonlocal, imports, type aliases, and the forms tree-sitter misreads among them.
#include "pysource/module_converter.hpp"

namespace nurvex::pysource {

// Converts an expression statement. A lone assignment goes to assignment() and a lone augmented
// assignment becomes AugAssign. Anything else becomes Expr: a single expression stays as it is,
// while several named children or any comma give a Tuple, so "x," yields a one-element tuple.
Node* ModuleConverter::expression_statement(TSNode node) {
  auto ks = named_kids(node);
  if (ks.empty()) fail("invalid syntax", node);
  if (ks.size() == 1 && ks[0].s == S::Assignment) return assignment(node, ks[0].node);
  if (ks.size() == 1 && ks[0].s == S::AugmentedAssignment) {
    Node* stmt = make(Kind::AugAssign, node);
    Node* target = nullptr;
    Node* value = nullptr;
    // Within the augmented assignment, the left field becomes the target and the right field goes
    // through rhs, which refuses a further assignment there. The one unnamed child is the operator
    // token, such as "+=", and dropping its last byte leaves "+" for binary_op.
    for (const Kid& k : kids(ks[0].node)) {
      if (k.field == sym_.f_left) target = expr(k.node);
      else if (k.field == sym_.f_right) value = rhs(k.node);
      else if (!k.named) stmt->op = binary_op(text(k.node).substr(0, text(k.node).size() - 1));
    }
    // Both sides must be present before the target is checked as an augmented-assignment target
    // and attached.
    if (!target || !value) fail("invalid syntax", node);
    check_target(target, Target::Aug, node);
    add_one(stmt, F::target, target);
    add_one(stmt, F::value, value);
    return stmt;
  }
  Node* stmt = make(Kind::Expr, node);
  Node* value = nullptr;
  if (ks.size() == 1 && !has_comma(node)) {
    // A named expression standing alone as the whole statement, as in "x := 1" without
    // parentheses, fails here.
    if (ks[0].s == S::NamedExpression) fail("invalid syntax", ks[0].node);
    value = expr(ks[0].node);
  } else {
    // Several values, or a trailing comma, build a tuple whose start position is moved to its
    // first element.
    value = make(Kind::Tuple, node);
    NodeList elts;
    for (const Kid& k : ks) elts.push_back(expr(k.node));
    start_at(value, elts.front());
    add(value, F::elts, std::move(elts));
  }
  start_at(stmt, value);  // a respelled star before the statement's first token
  add_one(stmt, F::value, value);
  return stmt;
}

// A value position that the tree holds as an assignment or augmented assignment fails as invalid
// syntax; any other node is converted by expr.
Node* ModuleConverter::rhs(TSNode node) {
  S s = kind_of(node);
  if (s == S::Assignment || s == S::AugmentedAssignment) fail("invalid syntax", node);
  return expr(node);
}

// The tree nests a chain such as "a = b = c" on the right: the outer assignment has left a and
// right (b = c). The loop appends each left to targets in order and descends while the right side
// is another assignment. It stops at the first other right side, which becomes the value.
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
        // An annotation is accepted only on the outermost assignment node and only once, so an
        // inner type field fails.
        if (current.id != node.id || has_annotation) fail("invalid syntax", k.node);
        annotation = k.node;
        has_annotation = true;
      } else if (k.field == sym_.f_right) {
        right = k.node;
        has_right = true;
      }
    }
    // With no right side this is an annotation without a value, such as "x: int"; without an
    // annotation it fails further down.
    if (!has_right) break;
    if (kind_of(right) == S::Assignment) {
      // An annotated chain, such as "a: int = b = c", fails.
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
    // simple is 1 only when the first target's tree node is an identifier, so "a.b: int" or "a[0]:
    // int" gives 0.
    stmt->simple = kind_of(first_target) == S::Identifier ? 1 : 0;
    add_one(stmt, F::target, targets[0]);
    add_one(stmt, F::annotation, this->annotation(annotation));
    // The annotated statement may have no value, leaving the value field null.
    add_one(stmt, F::value, has_value ? rhs(value) : nullptr);
    return stmt;
  }
  if (!has_value) fail("invalid syntax", node);
  Node* stmt = make(Kind::Assign, stmt_node);
  start_at(stmt, targets.front());  // a respelled star before the statement's first token
  // Every target of the chain is checked as a store target.
  for (Node* t : targets) check_target(t, Target::Store, stmt_node);
  add(stmt, F::targets, std::move(targets));
  add_one(stmt, F::value, rhs(value));
  return stmt;
}

// Handles a statement the tree read as a type alias because it begins with "type", while its left
// side is neither a name nor a generic type, as in "type(a).b = c". The target is rebuilt with the
// call type(...) as its innermost object, and the statement becomes an ordinary Assign.
Node* ModuleConverter::misparsed_type_assignment(TSNode node) {
  TSNode left{};
  TSNode right{};
  TSNode keyword = ts_node_child(node, 0);
  for (const Kid& k : kids(node)) {
    // The left field wraps the target; its first named child is the expression itself.
    if (k.field == sym_.f_left) left = named_kids(k.node).at(0).node;
    if (k.field == sym_.f_right) right = k.node;
  }
  if (ts_node_is_null(left) || ts_node_is_null(right)) fail("invalid syntax", node);
  // The innermost primary of the target, and its parent in the converted target.
  TSNode primary = left;
  // steps counts the attribute, subscript and call links above the innermost primary. For
  // "type(a).b[0] = c", the subscript and the attribute give 2, with primary "(a)". Zero links, or
  // a primary that is neither parenthesized nor a tuple, fails.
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
  // The walk follows steps - 1 links down the first field of each converted node to the parent
  // whose first field holds the primary. This relies on each converted link keeping its object as
  // the first node of its first field.
  for (int i = 1; i < steps; ++i) parent = parent->fields.front().nodes.front();
  Node*& slot = parent->fields.front().nodes.front();
  Node* call = make(Kind::Call, primary);
  call->lineno = line_of(keyword);
  call->col_offset = static_cast<int>(ts_node_start_point(keyword).column);
  Node* func = make(Kind::Name, keyword);
  func->name = "type";
  func->has_name = true;
  add_one(call, F::func, func);
  // A tuple primary such as "(a, b)" passes its elements as separate arguments, so "type(a, b).x"
  // calls type with a and b. Otherwise the converted primary is the sole argument.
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
  // The right side is converted with type_expr, not rhs.
  add_one(stmt, F::value, type_expr(right));
  return stmt;
}

Node* ModuleConverter::return_statement(TSNode node) {
  Node* stmt = make(Kind::Return, node);
  auto ks = named_kids(node);
  add_one(stmt, F::value, ks.empty() ? nullptr : expr(ks[0].node));
  return stmt;
}

Node* ModuleConverter::delete_statement(TSNode node) {
  Node* stmt = make(Kind::Delete, node);
  auto ks = named_kids(node);
  NodeList targets;
  // The targets of "del a, b" come either as one expression list or as separate named children.
  // Both forms are flattened, and each target is checked for deletion.
  if (!ks.empty() && ks[0].s == S::ExpressionList) {
    for (const Kid& t : named_kids(ks[0].node)) targets.push_back(expr(t.node));
  } else {
    for (const Kid& t : ks) targets.push_back(expr(t.node));
  }
  for (Node* t : targets) check_target(t, Target::Del, node);
  add(stmt, F::targets, std::move(targets));
  return stmt;
}

// An expression list, as in "raise a, b", fails. Each named child is the exception unless it is
// the node in the "cause" field. A bare "raise" leaves both fields null.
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

Node* ModuleConverter::assert_statement(TSNode node) {
  Node* stmt = make(Kind::Assert, node);
  auto ks = named_kids(node);
  // Only one or two expressions are taken: the test and an optional message, each converted
  // through unstarred.
  if (ks.empty() || ks.size() > 2) fail("invalid syntax", node);
  add_one(stmt, F::test, unstarred(ks[0].node));
  add_one(stmt, F::msg, ks.size() > 1 ? unstarred(ks[1].node) : nullptr);
  return stmt;
}

Node* ModuleConverter::scope_statement(TSNode node, S s) {
  Node* stmt = make(s == S::GlobalStatement ? Kind::Global : Kind::Nonlocal, node);
  // Each named child of global or nonlocal is taken as one identifier, in order.
  for (const Kid& n : named_kids(node)) stmt->identifiers.push_back(identifier(n.node));
  return stmt;
}

// Joins the identifiers of a dotted name with ".", so the parts os and path give "os.path"; with
// no named children the result is empty.
std::string ModuleConverter::dotted(TSNode node) const {
  std::string out;
  for (const Kid& k : named_kids(node)) {
    if (!out.empty()) out.push_back('.');
    out += identifier(k.node);
  }
  return out;
}

// "import a.b as c" gives the name "a.b" and the asname "c", a dotted name alone gives only a
// name, and a wildcard gives "*". Any other kind fails, and has_name is set in every accepted
// case.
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
  // For a future import the module name is set up front; a dotted name read before "import" would
  // replace it.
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
    // Named children before "import" name the module. A relative import takes its level from the
    // count of prefix dots, so "from ..pkg import x" gives level 2 and the name "pkg".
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
    // In a future import, a star that respell spelled as "_" is looked up on the alias's node.
    // When one is found, its stars_read_ entry is marked and the alias gets its "*" name back.
    if (const std::ptrdiff_t star = future ? respelled_star(k.node) : -1; star >= 0) {
      stars_read_[static_cast<std::size_t>(star)] = true;  // "from __future__ import *"
      a->name = "*";
    }
    if (a->name.find('.') != std::string::npos) fail("invalid syntax", k.node);  // "from m import a.b"
    names.push_back(a);
  }
  // A last unnamed "," outside parentheses fails, as in "from m import a,"; "from m import (a,)"
  // passes.
  if (!ks.empty() && !ks.back().named && text(ks.back().node) == "," && !parenthesized) {
    fail("trailing comma not allowed without surrounding parentheses", ks.back().node);
  }
  add(stmt, F::names, std::move(names));
  return stmt;
}

// The left side must hold exactly one named child. A name gives the alias name, and a generic
// type, as in "type X[T] = ...", also gives type parameters. Anything else is a misread "type"
// expression and goes to misparsed_type_assignment. The value is converted as an annotation.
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
        name = name_expr(inner[0].node);
      } else if (inner[0].s == S::GenericType) {
        for (const Kid& g : named_kids(inner[0].node)) {
          if (g.s == S::Identifier) {
            name = name_expr(g.node);
          } else if (g.s == S::TypeParameter) {
            params = type_params(g.node);
          }
        }
      } else {
        return misparsed_type_assignment(node);
      }
    } else if (k.field == sym_.f_right) {
      value = annotation(k.node);
    }
  }
  if (!name || !value) fail("invalid syntax", node);
  add_one(stmt, F::name, name);
  add(stmt, F::type_params, std::move(params));
  add_one(stmt, F::value, value);
  return stmt;
}

// Converts the old "print >>f, x" form into the expression it means in Python 3: the BinOp "print
// >> f", placed at the print keyword. Without a chevron child it fails with CPython's message
// about missing parentheses.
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
  // "print >>f" alone yields just the shift. "print >>f, x", or a trailing comma, yields the tuple
  // (print >> f, x).
  if (ks.size() == 1 && !has_comma(node)) {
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

}  // namespace nurvex::pysource
