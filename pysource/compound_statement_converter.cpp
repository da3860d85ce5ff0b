// Conversion of compound statements: if, for, while, try, with, and function and class
// definitions with their decorators and type parameters.
#include "pysource/module_converter.hpp"

#include <algorithm>

namespace nurvex::pysource {

// Builds a chain of If nodes. The if clause makes the top node, each elif becomes a new If set as
// the orelse of the previous one, and else fills the last one's orelse. The test comes before the
// block, so it is already known when the top If is made.
Node* ModuleConverter::if_statement(TSNode node) {
  auto ks = kids(node);
  Node* top = nullptr;
  Node* current = nullptr;
  std::vector<Node*> chain;
  Node* test = nullptr;
  NodeList body;
  // colon_row follows the latest ":" token, so each block is given the row of its own colon.
  std::uint32_t colon_row = ts_node_start_point(node).row;
  for (const Kid& k : ks) {
    if (!k.named) {
      if (text(k.node) == ":") colon_row = ts_node_start_point(k.node).row;
      continue;
    }
    if (k.s == S::Block) {
      body = block(k.node, node, colon_row);
      // top and current are set only here, so an elif or else with no preceding block fails as
      // invalid syntax.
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
        // The elif's test is its first named child that is not the block.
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
    // An If that got no orelse has only its test and body fields, so an empty orelse is added to
    // give every If in the chain all three fields.
    if (n->fields.size() == 2) add(n, F::orelse, {});
  }
  // Every If of the chain ends where the chain's last statement ends.
  for (Node* n : chain) end_at(n, last_statement_end(n));
  return top;
}

// Follows the last child down the tree. At each level it picks the first non-empty list among
// finalbody, orelse, handlers, cases and body, the one written last in the source. The deepest
// node reached is the last statement, whose end the compound statement takes. The guard caps the
// descent at 10000 steps.
const Node* ModuleConverter::last_statement_end(const Node* n) {
  static const F ORDER[] = {F::finalbody, F::orelse, F::handlers, F::cases, F::body};
  const Node* current = n;
  for (int guard = 0; guard < 10000; ++guard) {
    const Node* next = nullptr;
    for (F f : ORDER) {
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
  // A leading unnamed "async" token selects AsyncFor; for_statement, with_statement and
  // function_def all use this test.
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
      // The loop target and the iterable come from the left and right fields rather than from
      // child order.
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
  // Both target and iterable are required, and the target must be assignable.
  if (!target || !iter) fail("invalid syntax", node);
  check_target(target, Target::Store, node);
  add_one(stmt, F::target, target);
  add_one(stmt, F::iter, iter);
  add(stmt, F::body, std::move(body));
  add(stmt, F::orelse, std::move(orelse));
  // The statement ends where its last nested statement ends, which may be inside the else clause.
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
      // The first named child that is neither the block nor the else clause is the loop condition.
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
  // plain and star record which except forms appeared; having both is an error, and any star form
  // makes the whole statement a TryStar.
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
        // except_handler sets is_star, which catches the spaced "except *E" form as well as the
        // group clause.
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
  // A try needs at least one handler or a finally clause; a lone else is not enough.
  if (handlers.empty() && finalbody.empty()) fail("expected 'except' or 'finally' block", node);
  // The kind is chosen only after every clause is read, because a star form found in any handler
  // changes it.
  Node* stmt = make(star ? Kind::TryStar : Kind::Try, node);
  add(stmt, F::body, std::move(body));
  add(stmt, F::handlers, std::move(handlers));
  add(stmt, F::orelse, std::move(orelse));
  add(stmt, F::finalbody, std::move(finalbody));
  end_at(stmt, last_statement_end(stmt));
  return stmt;
}

// Reads the exception type and optional name. is_star starts as the group flag and is set whenever
// a starred form is found. A bare comma is rejected, so several types must be written as a
// parenthesized tuple.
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
      // For "except E as name", the first named child is the type, and the target must be a single
      // identifier. A splat inside the as-pattern also marks the star form.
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
      // Outside an as-pattern, the first value is the type, and a later identifier becomes the
      // name if none was set.
      type = expr(value);
    } else if (s == S::Identifier && !handler->has_name) {
      handler->name = identifier(value);
      handler->has_name = true;
    }
  }
  // except* needs a type, so a bare "except*:" fails.
  if (is_star && !type) fail("expected one or more exception types", node);
  add_one(handler, F::type, type);
  add(handler, F::body, clause_body(node));
  end_at(handler, last_statement_end(handler));
  return handler;
}

// Turns one with item into a withitem, splitting off any "as" target. sole says whether this is
// the only item; only then is "with (a as b):" unwrapped from its parenthesized expression.
Node* ModuleConverter::with_item(TSNode value, bool sole) {
  Node* item = make(Kind::withitem, value);
  S value_kind = kind_of(value);
  if (sole && value_kind == S::ParenthesizedExpression) {  // "with (a as b):"
    auto inner = named_kids(value);
    // The parentheses are unwrapped only when they hold exactly one child that is, or ends in, an
    // as-pattern.
    if (inner.size() == 1 &&
        (inner[0].s == S::AsPattern || !ts_node_is_null(trailing_as_pattern(inner[0].node)))) {
      value = inner[0].node;
      value_kind = inner[0].s;
    }
  }
  // tree-sitter binds "as" to the last operand of a conditional expression or a lambda body
  // ("with a if b else c as d:"); it belongs to the whole item.
  const TSNode trailing = value_kind == S::AsPattern ? TSNode{} : trailing_as_pattern(value);
  if (value_kind == S::AsPattern || !ts_node_is_null(trailing)) {
    const TSNode as_pattern = value_kind == S::AsPattern ? value : trailing;
    Node* context = nullptr;
    Node* vars = nullptr;
    for (const Kid& a : kids(as_pattern)) {
      if (a.s == S::AsPatternTarget) {
        auto target = named_kids(a.node);
        if (target.size() != 1) fail("invalid syntax", a.node);
        vars = expr(target[0].node);
        // The "as" target must be assignable.
        check_target(vars, Target::Store, a.node);
      } else if (a.named && !context && value_kind == S::AsPattern) {
        // Only a direct as-pattern supplies its own context operand; a trailing one leaves context
        // null for the branch below.
        context = unstarred(a.node);
      }
    }
    // A null context means the "as" trailed a conditional or a lambda. The whole value is
    // converted as the context, with as_pattern_operand_ holding the trailing pattern during that
    // conversion only. The spans are then trimmed to end before the "as".
    if (!context) {
      as_pattern_operand_ = trailing;
      context = unstarred(value);
      as_pattern_operand_ = TSNode{};
      end_before_trailing_as(context);
    }
    add_one(item, F::context_expr, context);
    add_one(item, F::optional_vars, vars);
  } else {
    add_one(item, F::context_expr, unstarred(value));
    add_one(item, F::optional_vars, nullptr);
  }
  return item;
}

// Descends through the last named child of nested conditional expressions and lambdas. Returns the
// as-pattern found there, or a null node when there is none or when value is itself the
// as-pattern.
TSNode ModuleConverter::trailing_as_pattern(TSNode value) const {
  TSNode node = value;
  while (kind_of(node) == S::ConditionalExpression || kind_of(node) == S::Lambda) {
    const std::uint32_t count = ts_node_named_child_count(node);
    if (count == 0) break;
    node = ts_node_named_child(node, count - 1);
  }
  return kind_of(node) == S::AsPattern && !ts_node_eq(node, value) ? node : TSNode{};
}

void ModuleConverter::end_before_trailing_as(Node* context) {
  std::vector<Node*> chain;
  for (Node* n = context; n && (n->kind == Kind::IfExp || n->kind == Kind::Lambda);) {
    chain.push_back(n);
    // Follows the same last operand the parser attached "as" to: the orelse of an IfExp, the body
    // of a Lambda.
    n = n->one(n->kind == Kind::IfExp ? F::orelse : F::body);
  }
  // The walk runs deepest first, so each outer node's end is taken from an inner node whose end
  // has already been moved.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    end_at(*it, (*it)->one((*it)->kind == Kind::IfExp ? F::orelse : F::body));
  }
}

// Walrus, star and yield expressions cannot stand alone as a with item's value.
bool ModuleConverter::is_with_item_value(S s) {
  return s != S::NamedExpression && s != S::ListSplat && s != S::ParenthesizedListSplat &&
         s != S::Yield;
}

NodeList ModuleConverter::with_items(TSNode clause) {
  auto ks = kids(clause);
  // parenthesized is true when the clause opens with an unnamed "(".
  const bool parenthesized = !ks.empty() && !ks.front().named && text(ks.front().node) == "(";
  std::vector<TSNode> values;
  for (const Kid& k : ks) {
    if (!k.named) continue;
    auto inner = named_kids(k.node);
    // Each named child's first named child is the item's value; a child without one is invalid
    // syntax.
    if (inner.empty()) fail("invalid syntax", k.node);
    values.push_back(inner[0].node);
  }
  // "with (a as b,):" reads as one item holding a tuple; its parentheses enclose the items.
  if (!parenthesized && values.size() == 1 && kind_of(values[0]) == S::Tuple) {
    // The tuple is split into items only when every element may stand as an item.
    std::vector<TSNode> elements;
    bool all_items = true;
    for (const Kid& e : named_kids(values[0])) {
      elements.push_back(e.node);
      all_items = all_items && is_with_item_value(e.s);
    }
    if (all_items) values = std::move(elements);
  }
  NodeList items;
  // Parentheses around items that are no context managers' expressions (a ":=" or a "*") make
  // one tuple: "with (x := a, y):" enters the tuple.
  const bool one_tuple = parenthesized && std::any_of(values.begin(), values.end(), [&](TSNode v) {
                           return !is_with_item_value(kind_of(v));
                         });
  // In the one-tuple case an "as" is invalid, and the whole tuple is entered with no target.
  if (one_tuple) {
    Node* tuple = make(Kind::Tuple, clause);
    NodeList elements;
    Context context(context_, S::Tuple);
    for (TSNode v : values) {
      if (kind_of(v) == S::AsPattern) fail("invalid syntax", v);
      elements.push_back(expr(v));
    }
    add(tuple, F::elts, std::move(elements));
    Node* item = make(Kind::withitem, clause);
    add_one(item, F::context_expr, tuple);
    add_one(item, F::optional_vars, nullptr);
    items.push_back(item);
    return items;
  }
  // sole is true only for a single item, which enables the parenthesized unwrap in with_item.
  for (TSNode v : values) items.push_back(with_item(v, values.size() == 1));
  return items;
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
      items = with_items(k.node);
    } else if (k.s == S::Block) {
      body = block(k.node, node, colon_row);
    }
  }
  add(stmt, F::items, std::move(items));
  add(stmt, F::body, std::move(body));
  end_at(stmt, last_statement_end(stmt));
  return stmt;
}

// Collects the decorators in order and hands them to the function or class definition that
// follows; a decorated node without one fails.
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

// The function's Context lasts for the whole conversion, including parameters and body. Only the
// first identifier names the function, and a parameter list is required.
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
        // Later identifiers are ignored, so the name is always the first one.
        if (!seen_name) {
          def->name = identifier(k.node);
          def->has_name = seen_name = true;
        }
        break;
      case S::TypeParameter: params = type_params(k.node); break;
      case S::Parameters: args = arguments(k.node); break;
      case S::Type: returns = annotation(k.node); break;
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
  // end_at runs after the body is added, because last_statement_end reads the body.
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
      // Bases and class keywords go through the same conversion as call arguments, so the same
      // ordering rules apply, for example no base after **kwargs.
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

// Converts each type parameter: a bare name becomes a TypeVar with a null bound, "name: bound" a
// TypeVar with that bound, *name a TypeVarTuple and **name a ParamSpec. A Type wrapper around a
// single child is unwrapped first.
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
      // A constrained parameter must have exactly two parts, a single-identifier name and the
      // bound.
      auto parts = named_kids(t);
      if (parts.size() != 2) fail("invalid syntax", t);
      Node* p = make(Kind::TypeVar, t);
      auto name = named_kids(parts[0].node);
      if (name.size() != 1 || name[0].s != S::Identifier) fail("invalid syntax", t);
      p->name = identifier(name[0].node);
      p->has_name = true;
      add_one(p, F::bound, annotation(parts[1].node));
      out.push_back(p);
    } else if (s == S::SplatType) {
      auto ks = kids(t);
      // The leading token decides between "**" (ParamSpec) and "*" (TypeVarTuple).
      bool double_star = !ks.empty() && text(ks[0].node) == "**";
      Node* p = make(double_star ? Kind::ParamSpec : Kind::TypeVarTuple, t);
      for (const Kid& c : ks) {
        // Each identifier child overwrites the name, so the last one wins.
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

}  // namespace nurvex::pysource
