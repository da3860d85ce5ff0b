// Conversion of operators and the other expressions built around one: unary, binary, boolean
// and comparison operators, conditional expressions, ":=", await, yield and lambda.
#include "pysource/module_converter.hpp"

#include <algorithm>

#include "common/errors.hpp"

namespace nurvex::pysource {

// Binary search over the respelled stars, which lower_bound needs sorted by operand byte. A star
// is found only when its operand starts exactly at the node's first byte and it has not been
// converted yet. For example, with operands at 4, 10 and 17, a node at 10 gives index 1, and a
// node at 11 lands on 17 and gives -1.
std::ptrdiff_t ModuleConverter::respelled_star(TSNode node) const {
  const auto& stars = respelled_.stars;
  const std::uint32_t start = ts_node_start_byte(node);
  const auto found = std::lower_bound(
      stars.begin(), stars.end(), start,
      [](const RespelledStar& star, std::uint32_t at) { return star.operand < at; });
  if (found == stars.end() || found->operand != start) return -1;
  const std::ptrdiff_t index = found - stars.begin();
  return stars_read_[static_cast<std::size_t>(index)] ? -1 : index;
}

Node* ModuleConverter::respelled_starred(TSNode node, std::ptrdiff_t star) {
  // Marked before the operand is converted, so a node nested in it that starts at the same byte
  // (the "a" of "a.b") does not find the star again and wrap a second Starred.
  stars_read_[static_cast<std::size_t>(star)] = true;
  // Only operands of "|" or tighter may follow the star, so these looser kinds are refused before
  // any conversion.
  switch (kind_of(node)) {
    case S::BooleanOperator:
    case S::NotOperator:
    case S::ComparisonOperator:
    case S::ConditionalExpression:
    case S::Lambda:
    case S::NamedExpression:
    case S::Yield: fail("invalid syntax", node);
    default: break;
  }
  Node* value = nullptr;
  {
    // The operand is converted with context_ set to ListSplat; the guard restores the previous
    // context when this block ends.
    Context context(context_, S::ListSplat);
    value = expr(node);
  }
  // A star whose operand already converted to a Starred would make two stars in a row.
  if (value->kind == Kind::Starred) fail("invalid syntax", node);
  // The star stands before its operand, on its line or on one that a join continues.
  const std::uint32_t at = respelled_.stars[static_cast<std::size_t>(star)].star;
  const std::uint32_t operand = ts_node_start_byte(node);
  // The column counts from the last line break at or before the star. In "a\n  *b" the star is at
  // 4 and the break at 1, so the column is 4 - 1 - 1 = 2. With no break before it, the byte offset
  // is the column.
  const std::size_t line_end = src_.rfind('\n', at);
  Node* n = tree_.make(Kind::Starred);
  n->lineno =
      value->lineno - static_cast<int>(std::count(src_.begin() + at, src_.begin() + operand, '\n'));
  n->col_offset = static_cast<int>(line_end == std::string_view::npos ? at : at - line_end - 1);
  const TSPoint end = ts_node_end_point(node);  // a parenthesised operand's ")" included
  n->end_lineno = static_cast<int>(end.row) + 1;
  n->end_col_offset = static_cast<int>(end.column);
  add_one(n, F::value, value);
  return n;
}

// The one unnamed token picks the operator: "-", "+" and "~" are matched, and any other token is
// taken as "not". A token-only node with no operand fails.
Node* ModuleConverter::unary_op(TSNode node) {
  auto ks = kids(node);
  Node* n = make(Kind::UnaryOp, node);
  Node* operand = nullptr;
  for (const Kid& k : ks) {
    if (!k.named) {
      std::string_view t = text(k.node);
      n->op = t == "-" ? Op::USub : t == "+" ? Op::UAdd : t == "~" ? Op::Invert : Op::Not;
    } else {
      operand = unstarred(k.node);
    }
  }
  if (!operand) fail("invalid syntax", node);
  add_one(n, F::operand, operand);
  return n;
}

// A higher number binds tighter. Any operator not listed, such as "*" or "%", gets 6, between the
// additive operators and "**".
int ModuleConverter::binary_precedence(Op op) {
  switch (op) {
    case Op::BitOr: return 1;
    case Op::BitXor: return 2;
    case Op::BitAnd: return 3;
    case Op::LShift:
    case Op::RShift: return 4;
    case Op::Add:
    case Op::Sub: return 5;
    case Op::Pow: return 7;
    default: return 6;
  }
}

// Binary and union nodes are flattened with an explicit stack instead of recursion. Children are
// pushed in reverse, so they pop left to right. A type wrapper holding a single union or binary
// node is looked through. Unnamed tokens become operators; every other named node, parenthesised
// ones included, is one operand.
Node* ModuleConverter::binary_chain(TSNode root) {
  std::vector<TSNode> operands;
  std::vector<Op> ops;
  std::vector<TSNode> pending{root};
  while (!pending.empty()) {
    TSNode current = pending.back();
    pending.pop_back();
    S s = kind_of(current);
    if (s == S::Type) {
      auto inner = named_kids(current);
      if (inner.size() == 1 && (inner[0].s == S::UnionType || inner[0].s == S::BinaryOperator)) {
        pending.push_back(inner[0].node);
        continue;
      }
    }
    if (s == S::BinaryOperator || s == S::UnionType) {
      auto ks = kids(current);
      std::vector<TSNode> parts;
      for (auto it = ks.rbegin(); it != ks.rend(); ++it) parts.push_back(it->node);
      for (TSNode part : parts) pending.push_back(part);
      continue;
    }
    if (!ts_node_is_named(current)) {
      Op op = binary_op(text(current));
      if (op == Op::None) fail("invalid syntax", current);
      ops.push_back(op);
      continue;
    }
    operands.push_back(current);
  }
  // n operands need exactly n - 1 operators between them.
  if (operands.size() != ops.size() + 1) fail("invalid syntax", root);
  // Shunting-yard, without recursion. Each value keeps the number of operators nested in it:
  // a long chain nests deeply without any recursion here, and is bounded on its own.
  std::vector<Node*> values;
  std::vector<int> nesting;
  std::vector<Op> stack;
  auto reduce = [&] {
    Node* right = values.back();
    values.pop_back();
    Node* left = values.back();
    values.pop_back();
    // A new BinOp is one level deeper than the deeper of its two operands. In "a + b + c + d" the
    // three BinOps get levels 1, 2 and 3, each added to depth_ and checked.
    const int level = 1 + std::max(nesting[nesting.size() - 1], nesting[nesting.size() - 2]);
    nesting.resize(nesting.size() - 2);
    if (depth_ + level > MAX_DEPTH) fail("too deeply nested", root);
    max_depth_ = std::max(max_depth_, depth_ + level);
    nesting.push_back(level);
    Node* n = tree_.make(Kind::BinOp);
    // The BinOp spans from its left operand's start to its right operand's end.
    n->lineno = left->lineno;
    n->col_offset = left->col_offset;
    end_at(n, right);
    n->op = stack.back();
    stack.pop_back();
    add_one(n, F::left, left);
    add_one(n, F::right, right);
    values.push_back(n);
  };
  values.push_back(type_expr(operands[0]));
  nesting.push_back(0);
  // Shunting-yard on precedence. For "a ^ b & c" the "^" (2) stays on the stack when "&" (3)
  // arrives. Reducing at the end builds b & c first, then a ^ (b & c).
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const int p = binary_precedence(ops[i]);
    while (!stack.empty()) {
      const int top = binary_precedence(stack.back());
      // Equal precedence reduces first, which makes operators left-associative. "**" is the
      // exception: "a ** b ** c" keeps both on the stack and ends as a ** (b ** c).
      if (top > p || (top == p && ops[i] != Op::Pow)) {
        reduce();
      } else {
        break;
      }
    }
    stack.push_back(ops[i]);
    values.push_back(type_expr(operands[i + 1]));
    // An operand after an operator may not be starred.
    if (values.back()->kind == Kind::Starred) fail("invalid syntax", operands[i + 1]);
    nesting.push_back(0);
  }
  while (!stack.empty()) reduce();
  return values.back();
}

// The operator is the text of the last unnamed token. Nested BooleanOperator nodes with the same
// text are expanded in place, so ((a and b) and c) gives the values [a, b, c]. In "a or b and c"
// the "and" node stays a single operand of the Or.
Node* ModuleConverter::bool_op(TSNode node) {
  Node* n = make(Kind::BoolOp, node);
  // Flattens an unparenthesised chain of one operator into one BoolOp, as CPython does.
  std::string op_text;
  for (const Kid& k : kids(node)) {
    if (!k.named) op_text = std::string(text(k.node));
  }
  n->op = op_text == "and" ? Op::And : Op::Or;
  NodeList values;
  // Left-to-right order of the operands: expand same-operator children in place.
  std::vector<TSNode> pending{node};
  std::vector<TSNode> order;
  while (!pending.empty()) {
    TSNode current = pending.back();
    pending.pop_back();
    if (kind_of(current) == S::BooleanOperator &&
        (ts_node_eq(current, node) || bool_op_text(current) == op_text)) {
      auto ks = named_kids(current);
      for (auto it = ks.rbegin(); it != ks.rend(); ++it) pending.push_back(it->node);
    } else {
      order.push_back(current);
    }
  }
  for (TSNode operand : order) values.push_back(unstarred(operand));
  add(n, F::values, std::move(values));
  return n;
}

std::string ModuleConverter::bool_op_text(TSNode node) const {
  for (const Kid& k : kids(node)) {
    if (!k.named) return std::string(text(k.node));
  }
  return {};
}

// The first named child is the left operand and every later one is a comparator. The two-word
// operators are found by text: a token starting "is" and holding "not" is IsNot, and any other
// token holding "not" is NotIn.
Node* ModuleConverter::compare(TSNode node) {
  Node* n = make(Kind::Compare, node);
  Node* left = nullptr;
  NodeList comparators;
  for (const Kid& k : kids(node)) {
    if (k.named) {
      (left ? comparators.push_back(unstarred(k.node)) : void(left = unstarred(k.node)));
      continue;
    }
    std::string_view t = text(k.node);
    if (t == "<>") fail("invalid syntax", k.node);
    Op op = compare_op(t);
    if (op == Op::None) {
      bool has_not = t.find("not") != std::string_view::npos;
      if (t.substr(0, 2) == "is") op = has_not ? Op::IsNot : Op::Is;
      else if (has_not) op = Op::NotIn;
    }
    if (op == Op::None) fail("invalid syntax", k.node);
    n->ops.push_back(op);
  }
  // A single comparison is required, with one operator per comparator.
  if (!left || comparators.size() != n->ops.size() || comparators.empty()) fail("invalid syntax", node);
  add_one(n, F::left, left);
  add(n, F::comparators, std::move(comparators));
  return n;
}

// The named children are, in order, body, test and orelse ("body if test else orelse"). outer is
// the kind of the expression around this conditional, passed on for the ":=" check.
Node* ModuleConverter::conditional(TSNode node) {
  const S outer = enclosing_;
  auto ks = named_kids(node);
  if (ks.size() != 3) fail("expected 'else' after 'if' expression", node);
  // tree-sitter binds ":=" tighter than a conditional expression ("x := a if b else c" reads as
  // "(x := a) if b else c"); CPython's ":=" takes the whole conditional expression.
  if (ks[0].s == S::NamedExpression) return named_conditional(node, ks, outer);
  Node* n = make(Kind::IfExp, node);
  Node* body = unstarred(ks[0].node);
  Node* test = unstarred(ks[1].node);
  Node* orelse = unstarred(ks[2].node);
  add_one(n, F::test, test);
  add_one(n, F::body, body);
  add_one(n, F::orelse, orelse);
  return n;
}

// parts are the target and value of the misread ":=". The result is NamedExpr(target, IfExp(value,
// test, orelse)). The IfExp starts where the value starts: "a" in "x := a if b else c".
Node* ModuleConverter::named_conditional(TSNode node, const std::vector<Kid>& ks, S outer) {
  const auto parts = named_kids(ks[0].node);
  if (!walrus_allowed(outer) || parts.size() != 2) fail("invalid syntax", ks[0].node);
  Node* n = make(Kind::NamedExpr, node);
  Node* target = expr(parts[0].node);
  // Only a plain name can be a ":=" target, so "a.b := 1" is refused.
  if (target->kind != Kind::Name) fail("invalid syntax", ks[0].node);
  Node* value = make(Kind::IfExp, node);
  const TSPoint start = ts_node_start_point(parts[1].node);
  value->lineno = static_cast<int>(start.row) + 1;
  value->col_offset = static_cast<int>(start.column);
  Node* body = unstarred(parts[1].node);
  add_one(value, F::test, unstarred(ks[1].node));
  add_one(value, F::body, body);
  add_one(value, F::orelse, unstarred(ks[2].node));
  add_one(n, F::target, target);
  add_one(n, F::value, value);
  return n;
}

Node* ModuleConverter::named_expr(TSNode node) {
  if (!walrus_allowed(enclosing_)) fail("invalid syntax", node);
  Node* n = make(Kind::NamedExpr, node);
  Node* target = nullptr;
  Node* value = nullptr;
  // The first named child is the target and the second is the value. A missing one fails below.
  for (const Kid& k : named_kids(node)) {
    if (!target) target = expr(k.node);
    else value = unstarred(k.node);
  }
  if (!target || !value || target->kind != Kind::Name) fail("invalid syntax", node);
  add_one(n, F::target, target);
  add_one(n, F::value, value);
  return n;
}

// "if x := f():" passes, because its enclosing kind is IfStatement. An unparenthesised ":="
// directly in a module-level statement does not.
bool ModuleConverter::walrus_allowed(S enclosing) {
  switch (enclosing) {
    case S::ParenthesizedExpression:
    case S::IfStatement:
    case S::WhileStatement:
    case S::List:
    case S::Set:
    case S::Tuple:
    case S::ArgumentList:
    case S::Subscript:
    case S::ListComprehension:
    case S::SetComprehension:
    case S::GeneratorExpression:
    case S::MatchStatement:
    case S::Decorator:
      return true;
    default:
      return false;
  }
}

// Exactly one operand; it may not be starred.
Node* ModuleConverter::await_expr(TSNode node) {
  Node* n = make(Kind::Await, node);
  auto ks = named_kids(node);
  if (ks.size() != 1) fail("invalid syntax", node);
  add_one(n, F::value, unstarred(ks[0].node));
  return n;
}

Node* ModuleConverter::yield_expr(TSNode node) {
  auto ks = kids(node);
  // "from" can only be the token right after "yield". A bare yield keeps a null value, but "yield
  // from" must have one.
  bool from = ks.size() > 1 && !ks[1].named && text(ks[1].node) == "from";
  Node* n = make(from ? Kind::YieldFrom : Kind::Yield, node);
  Node* value = nullptr;
  for (const Kid& k : ks) {
    if (k.named) value = expr(k.node);
  }
  if (from && !value) fail("invalid syntax", node);
  add_one(n, F::value, value);
  return n;
}

Node* ModuleConverter::lambda(TSNode node) {
  Node* n = make(Kind::Lambda, node);
  Node* args = nullptr;
  Node* body = nullptr;
  for (const Kid& k : named_kids(node)) {
    if (k.s == S::LambdaParameters) args = arguments(k.node);
    else body = unstarred(k.node);
  }
  // A lambda without parameters still gets an arguments node, with all seven of its lists empty.
  if (!args) {
    args = make(Kind::arguments, node);
    for (F f :
         {F::posonlyargs, F::args, F::vararg, F::kwonlyargs, F::kw_defaults, F::kwarg, F::defaults}) {
      add(args, f, {});
    }
  }
  // Lambda parameters cannot carry annotations, so any annotation found among them is refused.
  for (const Node* a : walk_args(args)) {
    if (a->one(F::annotation)) fail("invalid syntax", node);
  }
  add_one(n, F::args, args);
  add_one(n, F::body, body);
  return n;
}

}  // namespace nurvex::pysource
