// Conversion of expressions: the dispatch on node kinds, names, attributes and literals,
// starred expressions, annotations and the checks on assignment targets.
#include "pysource/module_converter.hpp"

#include <algorithm>
#include <cctype>

#include "common/errors.hpp"
#include "pysource/literals.hpp"

namespace nurvex::pysource {

// Central entry for every expression: it checks depth, diverts respelled stars, records the
// parent's context before pushing this node's kind, converts through expr_node, and for postfix
// and binary forms lifts a star out of the leftmost operand.
Node* ModuleConverter::expr(TSNode node) {
  DepthGuard guard(*this, node);
  const S s = kind_of(node);
  // A respelled star's operand is the outermost expression at its place but a bare list, which
  // the star begins.
  if (!respelled_.stars.empty() && s != S::ExpressionList && s != S::PatternList) {
    // A non-negative result picks the respelled star that this node begins; a negative one means
    // no star starts here.
    if (const std::ptrdiff_t star = respelled_star(node); star >= 0)
      return respelled_starred(node, star);
  }
  // enclosing_ keeps the parent's context, saved before Context pushes this node's kind, so the
  // converters below can see what contains them.
  enclosing_ = context_;
  Context context(context_, s);
  Node* n = expr_node(node, s);
  // These are the kinds whose leftmost operand can be a star that tree-sitter bound too tightly,
  // for example "*a + b" or "*a.b".
  switch (s) {
    case S::Attribute:
    case S::Subscript:
    case S::Call:
    case S::BinaryOperator:
    case S::ComparisonOperator: return hoist_star(n);
    default: return n;
  }
}

// Maps each concrete kind to its converter. Several kinds share one: list and list pattern both
// give a List, and expression and pattern lists both give a Tuple. A kind with no case fails as
// invalid syntax.
Node* ModuleConverter::expr_node(TSNode node, S s) {
  switch (s) {
    case S::Identifier: return name_expr(node);
    case S::Attribute: return attribute(node);
    case S::Subscript: return subscript(node);
    case S::Call: return call(node);
    case S::ParenthesizedExpression: return parenthesized(node);
    case S::BinaryOperator: return binary_chain(node);
    case S::UnaryOperator:
    case S::NotOperator: return unary_op(node);
    case S::BooleanOperator: return bool_op(node);
    case S::ComparisonOperator: return compare(node);
    case S::ConditionalExpression: return conditional(node);
    case S::Lambda: return lambda(node);
    case S::NamedExpression: return named_expr(node);
    case S::Await: return await_expr(node);
    case S::Yield: return yield_expr(node);
    case S::List:
    case S::ListPattern: return sequence(Kind::List, node);
    case S::TuplePattern: return tuple_pattern(node);
    case S::Tuple: return tuple(node);
    case S::ExpressionList:
    case S::PatternList: return sequence(Kind::Tuple, node);
    case S::Set: return sequence(Kind::Set, node);
    case S::Dictionary: return dictionary(node);
    case S::ListSplat:
    case S::ListSplatPattern: return starred(node);
    // fail never returns, so this case does not fall through.
    case S::ParenthesizedListSplat: fail("cannot use starred expression here", node);
    case S::ListComprehension: return comprehension_expr(Kind::ListComp, node);
    case S::SetComprehension: return comprehension_expr(Kind::SetComp, node);
    case S::DictionaryComprehension: return comprehension_expr(Kind::DictComp, node);
    case S::GeneratorExpression: return comprehension_expr(Kind::GeneratorExp, node);
    case S::Slice: return slice(node);
    case S::String:
    case S::ConcatenatedString: return string(node);
    // An integer token at a respelled place stands for a name and is converted from the written
    // text.
    case S::Integer: return is_respelled_name(node) ? written_name(node) : integer_literal(node);
    case S::Float: return float_literal(node);
    case S::True: return constant(ConstKind::True, node);
    case S::False: return constant(ConstKind::False, node);
    case S::None: return constant(ConstKind::None, node);
    case S::Ellipsis: return constant(ConstKind::Ellipsis, node);
    case S::Type: return type_expr(node);
    // An as pattern is accepted only when it is the node recorded in as_pattern_operand_, and then
    // it converts to its first named child alone.
    case S::AsPattern: {
      auto ks = named_kids(node);
      if (ts_node_is_null(as_pattern_operand_) || !ts_node_eq(node, as_pattern_operand_) ||
          ks.empty()) {
        fail("invalid syntax", node);
      }
      return unstarred(ks[0].node);
    }
    default: fail("invalid syntax", node);
  }
}

// Follows the first node of the first field down through BinOp, Attribute, Subscript, Call and
// Compare nodes. If that leftmost chain ends in a Starred node, the star is removed there and
// wrapped around the whole expression. For example, BinOp(Starred(a), b) for "*a + b" becomes
// Starred(BinOp(a, b)), which starts at the star and ends where n ends.
Node* ModuleConverter::hoist_star(Node* n) {
  Node* parent = n;
  while (true) {
    // An empty first field or a null first node, such as an omitted part, ends the search with n
    // unchanged.
    if (parent->fields.empty() || parent->fields.front().nodes.empty()) return n;
    Node* first = parent->fields.front().nodes.front();
    if (!first) return n;
    if (first->kind == Kind::Starred) break;
    if (first->kind != Kind::BinOp && first->kind != Kind::Attribute && first->kind != Kind::Subscript &&
        first->kind != Kind::Call && first->kind != Kind::Compare) {
      return n;
    }
    parent = first;
  }
  // A reference into the parent's field, so the assignment below replaces the star with its
  // operand in place.
  Node*& first = parent->fields.front().nodes.front();
  Node* star = first;
  first = star->one(F::value);
  // No single concrete node spans the new Starred, so it comes from the tree directly and its
  // position is set by hand.
  Node* wrapped = tree_.make(Kind::Starred);
  wrapped->lineno = star->lineno;
  wrapped->col_offset = star->col_offset;
  end_at(wrapped, n);
  add_one(wrapped, F::value, n);
  return wrapped;
}

// Used for operands where a star is not allowed; it also catches a star that expr has hoisted to
// the top.
Node* ModuleConverter::unstarred(TSNode node) {
  Node* n = expr(node);
  if (n->kind == Kind::Starred) fail("invalid syntax", node);
  return n;
}

Node* ModuleConverter::starred(TSNode node) {
  Node* star = make(Kind::Starred, node);
  auto ks = named_kids(node);
  if (ks.size() != 1) fail("invalid syntax", node);
  // S::ListSplat is the context while the operand converts.
  Context context(context_, S::ListSplat);
  add_one(star, F::value, expr(ks[0].node));
  return star;
}

Node* ModuleConverter::name_expr(TSNode node) {
  Node* n = make(Kind::Name, node);
  n->name = identifier(node);
  n->has_name = true;
  return n;
}

// binary_search needs respelled_.names sorted ascending; a node matches only by its exact start
// byte.
bool ModuleConverter::is_respelled_name(TSNode node) const {
  return std::binary_search(respelled_.names.begin(), respelled_.names.end(),
                            ts_node_start_byte(node));
}

// The identifier is read from written_ rather than the parsed text, so the name appears as the
// source wrote it.
Node* ModuleConverter::written_name(TSNode node) {
  Node* n = make(Kind::Name, node);
  n->name = identifier(node, written_);
  n->has_name = true;
  return n;
}

// The first named child is the object; each later named child sets the name, so with more than two
// the last one is kept.
Node* ModuleConverter::attribute(TSNode node) {
  Node* n = make(Kind::Attribute, node);
  Node* value = nullptr;
  for (const Kid& k : named_kids(node)) {
    if (!value) {
      value = expr(k.node);
    } else {
      n->name = identifier(k.node);
      n->has_name = true;
    }
  }
  add_one(n, F::value, value);
  return n;
}

// Parentheses add no node: the inner expression is returned with its own position. A splat child
// is rejected, and so is a star that expr hoisted, as in "(*a + b)".
Node* ModuleConverter::parenthesized(TSNode node) {
  auto ks = named_kids(node);
  if (ks.size() != 1) fail("invalid syntax", node);
  if (ks[0].s == S::ListSplat) fail("cannot use starred expression here", node);
  Node* inner = expr(ks[0].node);
  if (inner->kind == Kind::Starred) fail("cannot use starred expression here", node);
  return inner;
}

Node* ModuleConverter::constant(ConstKind kind, TSNode at) {
  Node* c = make(Kind::Constant, at);
  c->const_kind = kind;
  return c;
}

Node* ModuleConverter::integer_literal(TSNode node) {
  std::string_view t = text(node);
  // A token ending in j or J, such as "10j", is an imaginary number lexed as an integer; it is
  // checked as a decimal, read as a double and stored as an imaginary repr.
  if (!t.empty() && (t.back() == 'j' || t.back() == 'J')) {
    Node* c = constant(ConstKind::Complex, node);
    c->const_text = imaginary_repr(float_literal_value(check_decimal(t, node)));
    return c;
  }
  Node* c = constant(ConstKind::Int, node);
  try {
    c->const_text = integer_literal_digits(t);
  } catch (const SyntaxError& e) {
    // The error from the digit reader carries no position, so it is raised again at this node.
    fail(e.what(), node);
  }
  return c;
}

Node* ModuleConverter::float_literal(TSNode node) {
  std::string_view t = text(node);
  bool imaginary = !t.empty() && (t.back() == 'j' || t.back() == 'J');
  Node* c = constant(imaginary ? ConstKind::Complex : ConstKind::Float, node);
  // Both float and imaginary text pass the decimal check before being read as a double.
  double v = float_literal_value(check_decimal(t, node));
  c->const_text = imaginary ? imaginary_repr(v) : float_repr(v);
  return c;
}

// Each underscore must sit between two digits: "1_0j" passes, while "1__0", "_1" and "1_" fail. An
// l or L anywhere fails. A 0x, 0o or 0b prefix fails as an imaginary literal.
std::string_view ModuleConverter::check_decimal(std::string_view t, TSNode at) const {
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '_') {
      bool ok = i > 0 && i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i - 1])) &&
                std::isdigit(static_cast<unsigned char>(t[i + 1]));
      if (!ok) fail("invalid decimal literal", at);
    } else if (c == 'l' || c == 'L') {
      fail("invalid decimal literal", at);
    }
  }
  if (t.size() > 1 && t[0] == '0' &&
      (t[1] == 'x' || t[1] == 'X' || t[1] == 'o' || t[1] == 'O' || t[1] == 'b' || t[1] == 'B')) {
    fail("invalid imaginary literal", at);
  }
  return t;
}

// Handles tree-sitter's type nodes and passes any other node to expr. A Type wrapper is unwrapped,
// a generic type becomes a Subscript, a union a binary chain, a member type an Attribute and a
// splat type a Starred.
Node* ModuleConverter::type_expr(TSNode node) {
  const S s = kind_of(node);
  if (s != S::Type && s != S::GenericType && s != S::UnionType && s != S::MemberType &&
      s != S::SplatType && s != S::ConstrainedType) {
    return expr(node);  // an expression: a level of its own, counted there
  }
  DepthGuard guard(*this, node);
  if (s == S::Type) {
    auto ks = named_kids(node);
    if (ks.size() != 1) fail("invalid syntax", node);
    return type_expr(ks[0].node);
  }
  if (s == S::GenericType) {
    Node* n = make(Kind::Subscript, node);
    Node* value = nullptr;
    NodeList params;
    bool comma = false;
    for (const Kid& k : named_kids(node)) {
      // Only the first identifier becomes the value; other identifiers at this level are ignored.
      if (k.s == S::Identifier && !value) {
        value = expr(k.node);
      } else if (k.s == S::TypeParameter) {
        for (const Kid& c : kids(k.node)) {
          if (!c.named && text(c.node) == ",") comma = true;
          if (c.named) params.push_back(type_expr(c.node));
        }
      }
    }
    if (!value || params.empty()) fail("invalid syntax", node);
    add_one(n, F::value, value);
    // Uses the same rule as subscript: "list[int]" keeps int as the slice, while "dict[str, int]"
    // or "tuple[int,]" gets a Tuple.
    if (params.size() == 1 && !comma && params[0]->kind != Kind::Starred) {
      add_one(n, F::slice, params[0]);
    } else {
      Node* tuple = make(Kind::Tuple, node);
      tuple->lineno = params.front()->lineno;
      tuple->col_offset = params.front()->col_offset;
      end_at(tuple, params.back());
      add(tuple, F::elts, std::move(params));
      add_one(n, F::slice, tuple);
    }
    return n;
  }
  if (s == S::UnionType) return binary_chain(node);
  if (s == S::MemberType) {
    auto ks = named_kids(node);
    if (ks.size() != 2) fail("invalid syntax", node);
    Node* n = make(Kind::Attribute, node);
    Node* value = type_expr(ks[0].node);
    n->name = identifier(ks[1].node);
    n->has_name = true;
    if (value->kind != Kind::Starred) {
      add_one(n, F::value, value);
      return n;
    }
    // "*a.b" reads as the attribute of the starred "*a"; CPython's star covers the attribute.
    Node* operand = value->one(F::value);
    n->lineno = operand->lineno;
    n->col_offset = operand->col_offset;
    add_one(n, F::value, operand);
    // The star's operand slot now holds the attribute, so "*a.b" yields Starred(Attribute(a, b)),
    // with the star ending where the attribute ends.
    value->fields.front().nodes.front() = n;
    end_at(value, n);
    return value;
  }
  if (s == S::SplatType) {
    auto ks = kids(node);
    // The first child must be the "*" token itself.
    if (ks.empty() || text(ks[0].node) != "*") fail("invalid syntax", node);
    Node* n = make(Kind::Starred, node);
    for (const Kid& k : ks) {
      if (k.named) add_one(n, F::value, expr(k.node));
    }
    return n;
  }
  fail("invalid syntax", node);  // a constrained type outside type parameters
}

// Annotations go through type_expr so that nodes tree-sitter tags as types still convert.
Node* ModuleConverter::annotation(TSNode node) {
  Node* n = type_expr(node);
  if (n->kind == Kind::Starred) fail("invalid syntax", node);  // only "*args" takes "*" there
  return n;
}

// Validates assignment and delete targets recursively. Names, attributes and subscripts always
// pass. A Starred passes only in Store mode, when its operand does. Tuples and lists pass in Store
// or Del mode when every element does. Anything else fails at `at`, not at the element, as with
// "f() = 1" or "del *a".
void ModuleConverter::check_target(const Node* t, Target mode, TSNode at) {
  switch (t->kind) {
    case Kind::Name:
    case Kind::Attribute:
    case Kind::Subscript:
      return;
    case Kind::Starred:
      if (mode == Target::Store) {
        check_target(t->one(F::value), mode, at);
        return;
      }
      break;
    case Kind::Tuple:
    case Kind::List:
      if (mode == Target::Store || mode == Target::Del) {
        for (const Node* e : t->get(F::elts)) check_target(e, mode, at);
        return;
      }
      break;
    default:
      break;
  }
  fail(mode == Target::Del ? "cannot delete expression" : "cannot assign to expression", at);
}

}  // namespace nurvex::pysource
