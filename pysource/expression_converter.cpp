// Conversion of expressions and parameter lists.
#include "pysource/module_converter.hpp"

#include <algorithm>

#include "common/errors.hpp"
#include "pysource/literals.hpp"

namespace nurvex::pysource {

Node* ModuleConverter::make_arg(TSNode name_node, TSNode at, Node* annotation) {
  Node* a = make(Kind::arg, at);
  a->name = identifier(name_node);
  a->has_name = true;
  add_one(a, F::annotation, annotation);
  return a;
}

Node* ModuleConverter::arguments(TSNode node) {
  Node* args = make(Kind::arguments, node);
  NodeList posonly, plain, kwonly, kw_defaults, defaults;
  Node* vararg = nullptr;
  Node* kwarg = nullptr;
  bool star_seen = false;
  bool slash_seen = false;
  bool bare_star = false;
  for (const Kid& k : named_kids(node)) {
    if (kwarg) fail("arguments cannot follow var-keyword argument", k.node);
    TSNode name_node{};
    Node* annotation = nullptr;
    Node* default_value = nullptr;
    S s = k.s;
    int splat = 0;  // 1: *name, 2: **name
    switch (s) {
      case S::Identifier: name_node = k.node; break;
      case S::DefaultParameter:
      case S::TypedDefaultParameter:
        for (const Kid& c : kids(k.node)) {
          if (c.field == sym_.f_value) default_value = unstarred(c.node);
          else if (c.s == S::Type) annotation = type_expr(c.node);
          else if (c.s == S::Identifier) name_node = c.node;
          else if (c.s == S::TuplePattern) fail("invalid syntax", c.node);
        }
        break;
      case S::TypedParameter:
        for (const Kid& c : named_kids(k.node)) {
          if (c.s == S::Type) {
            annotation = type_expr(c.node);
          } else if (c.s == S::Identifier) {
            name_node = c.node;
          } else if (c.s == S::ListSplatPattern || c.s == S::DictionarySplatPattern) {
            splat = c.s == S::ListSplatPattern ? 1 : 2;
            auto inner = named_kids(c.node);
            if (inner.size() != 1 || inner[0].s != S::Identifier) fail("invalid syntax", c.node);
            name_node = inner[0].node;
          }
        }
        break;
      case S::ListSplatPattern:
      case S::DictionarySplatPattern: {
        splat = s == S::ListSplatPattern ? 1 : 2;
        auto inner = named_kids(k.node);
        if (inner.size() != 1 || inner[0].s != S::Identifier) fail("invalid syntax", k.node);
        name_node = inner[0].node;
        break;
      }
      case S::KeywordSeparator:
        if (star_seen) fail("* argument may appear only once", k.node);
        star_seen = bare_star = true;
        continue;
      case S::PositionalSeparator:
        if (slash_seen) fail("/ may appear only once", k.node);
        if (star_seen) fail("/ must be ahead of *", k.node);
        if (plain.empty()) fail("at least one argument must precede /", k.node);
        slash_seen = true;
        posonly.insert(posonly.end(), plain.begin(), plain.end());
        plain.clear();
        continue;
      default: fail("invalid syntax", k.node);
    }
    if (ts_node_is_null(name_node)) fail("invalid syntax", k.node);
    Node* a = make_arg(name_node, k.node, annotation);
    if (splat == 1) {
      if (star_seen) fail("* argument may appear only once", k.node);
      star_seen = true;
      vararg = a;
    } else if (splat == 2) {
      kwarg = a;
    } else if (star_seen) {
      kwonly.push_back(a);
      kw_defaults.push_back(default_value);
    } else {
      if (default_value) {
        defaults.push_back(default_value);
      } else if (!defaults.empty()) {
        fail("parameter without a default follows parameter with a default", k.node);
      }
      plain.push_back(a);
    }
  }
  if (bare_star && kwonly.empty()) fail("named arguments must follow bare *", node);
  add(args, F::posonlyargs, std::move(posonly));
  add(args, F::args, std::move(plain));
  add_one(args, F::vararg, vararg);
  add(args, F::kwonlyargs, std::move(kwonly));
  add(args, F::kw_defaults, std::move(kw_defaults));  // null where a parameter has no default
  add_one(args, F::kwarg, kwarg);
  add(args, F::defaults, std::move(defaults));
  return args;
}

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

Node* ModuleConverter::constant(ConstKind kind, TSNode at) {
  Node* c = make(Kind::Constant, at);
  c->const_kind = kind;
  return c;
}

Node* ModuleConverter::sequence(Kind kind, TSNode node) {
  Node* seq = make(kind, node);
  NodeList elts;
  for (const Kid& k : named_kids(node)) elts.push_back(expr(k.node));
  add(seq, F::elts, std::move(elts));
  return seq;
}

Node* ModuleConverter::unstarred(TSNode node) {
  Node* n = expr(node);
  if (n->kind == Kind::Starred) fail("invalid syntax", node);
  return n;
}

Node* ModuleConverter::starred(TSNode node) {
  Node* star = make(Kind::Starred, node);
  auto ks = named_kids(node);
  if (ks.size() != 1) fail("invalid syntax", node);
  Context context(context_, S::ListSplat);
  add_one(star, F::value, expr(ks[0].node));
  return star;
}

Node* ModuleConverter::hoist_star(Node* n) {
  Node* parent = n;
  while (true) {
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
  Node*& first = parent->fields.front().nodes.front();
  Node* star = first;
  first = star->one(F::value);
  Node* wrapped = tree_.make(Kind::Starred);
  wrapped->lineno = star->lineno;
  wrapped->col_offset = star->col_offset;
  end_at(wrapped, n);
  add_one(wrapped, F::value, n);
  return wrapped;
}

Node* ModuleConverter::expr(TSNode node) {
  DepthGuard guard(depth_, node);
  const S s = kind_of(node);
  enclosing_ = context_;
  Context context(context_, s);
  Node* n = expr_node(node, s);
  switch (s) {
    case S::Attribute:
    case S::Subscript:
    case S::Call:
    case S::BinaryOperator:
    case S::ComparisonOperator: return hoist_star(n);
    default: return n;
  }
}

Node* ModuleConverter::expr_node(TSNode node, S s) {
  switch (s) {
    case S::Identifier: {
      Node* n = make(Kind::Name, node);
      n->name = identifier(node);
      n->has_name = true;
      return n;
    }
    case S::Attribute: {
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
    case S::Subscript: return subscript(node);
    case S::Call: return call(node);
    case S::ParenthesizedExpression: {
      auto ks = named_kids(node);
      if (ks.size() != 1) fail("invalid syntax", node);
      if (ks[0].s == S::ListSplat) fail("cannot use starred expression here", node);
      return expr(ks[0].node);
    }
    case S::BinaryOperator: return binary_chain(node);
    case S::UnaryOperator:
    case S::NotOperator: {
      Node* n = make(Kind::UnaryOp, node);
      Node* operand = nullptr;
      for (const Kid& k : kids(node)) {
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
    case S::BooleanOperator: return bool_op(node);
    case S::ComparisonOperator: {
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
      if (!left || comparators.size() != n->ops.size() || comparators.empty()) fail("invalid syntax", node);
      add_one(n, F::left, left);
      add(n, F::comparators, std::move(comparators));
      return n;
    }
    case S::ConditionalExpression: {
      auto ks = named_kids(node);
      if (ks.size() != 3) fail("expected 'else' after 'if' expression", node);
      Node* n = make(Kind::IfExp, node);
      Node* body = unstarred(ks[0].node);
      Node* test = unstarred(ks[1].node);
      Node* orelse = unstarred(ks[2].node);
      add_one(n, F::test, test);
      add_one(n, F::body, body);
      add_one(n, F::orelse, orelse);
      return n;
    }
    case S::Lambda: {
      Node* n = make(Kind::Lambda, node);
      Node* args = nullptr;
      Node* body = nullptr;
      for (const Kid& k : named_kids(node)) {
        if (k.s == S::LambdaParameters) args = arguments(k.node);
        else body = unstarred(k.node);
      }
      if (!args) {
        args = make(Kind::arguments, node);
        for (F f :
             {F::posonlyargs, F::args, F::vararg, F::kwonlyargs, F::kw_defaults, F::kwarg, F::defaults}) {
          add(args, f, {});
        }
      }
      for (const Node* a : walk_args(args)) {
        if (a->one(F::annotation)) fail("invalid syntax", node);
      }
      add_one(n, F::args, args);
      add_one(n, F::body, body);
      return n;
    }
    case S::NamedExpression: {
      if (!walrus_allowed(enclosing_)) fail("invalid syntax", node);
      Node* n = make(Kind::NamedExpr, node);
      Node* target = nullptr;
      Node* value = nullptr;
      for (const Kid& k : named_kids(node)) {
        if (!target) target = expr(k.node);
        else value = unstarred(k.node);
      }
      if (!target || !value || target->kind != Kind::Name) fail("invalid syntax", node);
      add_one(n, F::target, target);
      add_one(n, F::value, value);
      return n;
    }
    case S::Await: {
      Node* n = make(Kind::Await, node);
      auto ks = named_kids(node);
      if (ks.size() != 1) fail("invalid syntax", node);
      add_one(n, F::value, unstarred(ks[0].node));
      return n;
    }
    case S::Yield: {
      auto ks = kids(node);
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
    case S::List:
    case S::ListPattern: return sequence(Kind::List, node);
    case S::TuplePattern: {
      // "(name)" as a target is a parenthesised name, not a tuple.
      auto ks = kids(node);
      bool comma = false;
      for (const Kid& k : ks) comma = comma || (!k.named && text(k.node) == ",");
      auto inner = named_kids(node);
      if (!comma && inner.size() == 1) return expr(inner[0].node);
      return sequence(Kind::Tuple, node);
    }
    case S::Tuple: {
      // "(*a)" has no comma: a starred expression in parentheses, not a tuple.
      auto ks = kids(node);
      bool comma = false;
      for (const Kid& k : ks) comma = comma || (!k.named && text(k.node) == ",");
      if (!comma && ks.size() == 3) fail("cannot use starred expression here", node);
      return sequence(Kind::Tuple, node);
    }
    case S::ExpressionList:
    case S::PatternList: return sequence(Kind::Tuple, node);
    case S::Set: return sequence(Kind::Set, node);
    case S::Dictionary: {
      Node* n = make(Kind::Dict, node);
      NodeList keys;
      NodeList values;
      for (const Kid& k : named_kids(node)) {
        if (k.s == S::Pair) {
          auto kv = named_kids(k.node);
          if (kv.size() != 2) fail("invalid syntax", k.node);
          keys.push_back(unstarred(kv[0].node));
          values.push_back(unstarred(kv[1].node));
        } else if (k.s == S::DictionarySplat) {
          auto inner = named_kids(k.node);
          if (inner.size() != 1) fail("invalid syntax", k.node);
          keys.push_back(nullptr);  // None in CPython
          values.push_back(expr(inner[0].node));
        } else {
          fail("invalid syntax", k.node);
        }
      }
      add(n, F::keys, std::move(keys));
      add(n, F::values, std::move(values));
      return n;
    }
    case S::ListSplat:
    case S::ListSplatPattern: return starred(node);
    case S::ParenthesizedListSplat: fail("cannot use starred expression here", node);
    case S::ListComprehension: return comprehension_expr(Kind::ListComp, node);
    case S::SetComprehension: return comprehension_expr(Kind::SetComp, node);
    case S::DictionaryComprehension: return comprehension_expr(Kind::DictComp, node);
    case S::GeneratorExpression: return comprehension_expr(Kind::GeneratorExp, node);
    case S::Slice: {
      Node* n = make(Kind::Slice, node);
      Node* parts[3] = {nullptr, nullptr, nullptr};
      int index = 0;
      for (const Kid& k : kids(node)) {
        if (!k.named) {
          if (text(k.node) == ":") ++index;
        } else if (index < 3) {
          parts[index] = unstarred(k.node);
        }
      }
      add_one(n, F::lower, parts[0]);
      add_one(n, F::upper, parts[1]);
      add_one(n, F::step, parts[2]);
      return n;
    }
    case S::String:
    case S::ConcatenatedString: return string(node);
    case S::Integer: {
      std::string_view t = text(node);
      if (!t.empty() && (t.back() == 'j' || t.back() == 'J')) {
        Node* c = constant(ConstKind::Complex, node);
        c->const_text = imaginary_repr(float_literal_value(check_decimal(t, node)));
        return c;
      }
      Node* c = constant(ConstKind::Int, node);
      try {
        c->const_text = integer_literal_digits(t);
      } catch (const SyntaxError& e) {
        fail(e.what(), node);
      }
      return c;
    }
    case S::Float: {
      std::string_view t = text(node);
      bool imaginary = !t.empty() && (t.back() == 'j' || t.back() == 'J');
      Node* c = constant(imaginary ? ConstKind::Complex : ConstKind::Float, node);
      double v = float_literal_value(check_decimal(t, node));
      c->const_text = imaginary ? imaginary_repr(v) : float_repr(v);
      return c;
    }
    case S::True: return constant(ConstKind::True, node);
    case S::False: return constant(ConstKind::False, node);
    case S::None: return constant(ConstKind::None, node);
    case S::Ellipsis: return constant(ConstKind::Ellipsis, node);
    case S::Type: return type_expr(node);
    default: fail("invalid syntax", node);
  }
}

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
    const int level = 1 + std::max(nesting[nesting.size() - 1], nesting[nesting.size() - 2]);
    nesting.resize(nesting.size() - 2);
    if (depth_ + level > MAX_CHAIN_DEPTH) fail("too deeply nested", root);
    nesting.push_back(level);
    Node* n = tree_.make(Kind::BinOp);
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
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const int p = binary_precedence(ops[i]);
    while (!stack.empty()) {
      const int top = binary_precedence(stack.back());
      if (top > p || (top == p && ops[i] != Op::Pow)) {
        reduce();
      } else {
        break;
      }
    }
    stack.push_back(ops[i]);
    values.push_back(type_expr(operands[i + 1]));
    if (values.back()->kind == Kind::Starred) fail("invalid syntax", operands[i + 1]);
    nesting.push_back(0);
  }
  while (!stack.empty()) reduce();
  return values.back();
}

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

std::vector<const Node*> ModuleConverter::walk_args(const Node* args) {
  std::vector<const Node*> out;
  for (F f : {F::posonlyargs, F::args, F::vararg, F::kwonlyargs, F::kwarg}) {
    for (const Node* a : args->get(f)) out.push_back(a);
  }
  return out;
}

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

Node* ModuleConverter::subscript(TSNode node) {
  Node* n = make(Kind::Subscript, node);
  Node* value = nullptr;
  NodeList indexes;
  bool comma = false;
  for (const Kid& k : kids(node)) {
    if (!k.named) {
      if (text(k.node) == ",") comma = true;
    } else if (!value) {
      value = expr(k.node);
    } else {
      indexes.push_back(expr(k.node));
    }
  }
  if (!value || indexes.empty()) fail("invalid syntax", node);
  add_one(n, F::value, value);
  if (indexes.size() == 1 && !comma && indexes[0]->kind != Kind::Starred) {
    add_one(n, F::slice, indexes[0]);
  } else {
    Node* tuple = make(Kind::Tuple, node);
    tuple->lineno = indexes.front()->lineno;
    tuple->col_offset = indexes.front()->col_offset;
    end_at(tuple, indexes.back());
    add(tuple, F::elts, std::move(indexes));
    add_one(n, F::slice, tuple);
  }
  return n;
}

void ModuleConverter::call_arguments(TSNode list, NodeList& args, NodeList& keywords) {
  bool keyword_seen = false;
  bool double_star_seen = false;
  auto ks = named_kids(list);
  for (const Kid& k : ks) {
    switch (k.s) {
      case S::KeywordArgument: {
        Context context(context_, S::KeywordArgument);
        Node* kw = make(Kind::keyword, k.node);
        Node* value = nullptr;
        for (const Kid& c : named_kids(k.node)) {
          if (!kw->has_name) {
            if (c.s != S::Identifier)
              fail("expression cannot contain assignment, perhaps you meant \"==\"?", c.node);
            kw->name = identifier(c.node);
            kw->has_name = true;
          } else {
            value = unstarred(c.node);
          }
        }
        if (!value) fail("invalid syntax", k.node);
        add_one(kw, F::value, value);
        keywords.push_back(kw);
        keyword_seen = true;
        break;
      }
      case S::DictionarySplat: {
        Context context(context_, S::DictionarySplat);
        Node* kw = make(Kind::keyword, k.node);
        auto inner = named_kids(k.node);
        if (inner.size() != 1) fail("invalid syntax", k.node);
        add_one(kw, F::value, unstarred(inner[0].node));
        keywords.push_back(kw);
        double_star_seen = true;
        break;
      }
      case S::ListSplat: {
        Context context(context_, S::ArgumentList);
        if (double_star_seen) fail("iterable argument unpacking follows keyword argument unpacking", k.node);
        args.push_back(starred(k.node));
        break;
      }
      default: {
        Context context(context_, S::ArgumentList);
        if (double_star_seen) fail("positional argument follows keyword argument unpacking", k.node);
        if (keyword_seen) fail("positional argument follows keyword argument", k.node);
        if (k.s == S::GeneratorExpression && ks.size() > 1 && !is_parenthesized_genexp(k.node)) {
          fail("Generator expression must be parenthesized", k.node);
        }
        args.push_back(expr(k.node));
      }
    }
  }
}

bool ModuleConverter::is_parenthesized_genexp(TSNode node) const {
  auto ks = kids(node);
  return !ks.empty() && !ks.front().named && text(ks.front().node) == "(";
}

Node* ModuleConverter::call(TSNode node) {
  Node* n = make(Kind::Call, node);
  Node* func = nullptr;
  NodeList args;
  NodeList keywords;
  for (const Kid& k : named_kids(node)) {
    if (!func) {
      func = expr(k.node);
    } else if (k.s == S::ArgumentList) {
      call_arguments(k.node, args, keywords);
    } else if (k.s == S::GeneratorExpression) {
      args.push_back(expr(k.node));
    }
  }
  if (!func) fail("invalid syntax", node);
  add_one(n, F::func, func);
  add(n, F::args, std::move(args));
  add(n, F::keywords, std::move(keywords));
  return n;
}

Node* ModuleConverter::comprehension_expr(Kind kind, TSNode node) {
  Node* n = make(kind, node);
  Node* elt = nullptr;
  Node* key = nullptr;
  Node* value = nullptr;
  NodeList generators;
  for (const Kid& k : named_kids(node)) {
    if (k.s == S::ForInClause) {
      Node* gen = make(Kind::comprehension, k.node);
      Node* target = nullptr;
      NodeList iters;
      for (const Kid& c : kids(k.node)) {
        if (!c.named) {
          if (text(c.node) == "async") gen->is_async = 1;
        } else if (c.field == sym_.f_left) {
          Context context(context_, S::ForInClause);
          target = expr(c.node);
        } else if (c.field == sym_.f_right) {
          Context context(context_, S::ForInClause);
          iters.push_back(unstarred(c.node));
        }
      }
      if (!target || iters.size() != 1) fail("invalid syntax", k.node);
      check_target(target, Target::Store, k.node);
      add_one(gen, F::target, target);
      add_one(gen, F::iter, iters[0]);
      add(gen, F::ifs, {});
      generators.push_back(gen);
    } else if (k.s == S::IfClause) {
      if (generators.empty()) fail("invalid syntax", k.node);
      auto inner = named_kids(k.node);
      if (inner.size() != 1) fail("invalid syntax", k.node);
      Node* gen = generators.back();
      for (auto& f : gen->fields) {
        Context context(context_, S::IfClause);
        if (f.name == F::ifs) f.nodes.push_back(unstarred(inner[0].node));
      }
    } else if (kind == Kind::DictComp && k.s == S::Pair) {
      auto kv = named_kids(k.node);
      if (kv.size() != 2) fail("invalid syntax", k.node);
      key = unstarred(kv[0].node);
      value = unstarred(kv[1].node);
    } else if (!elt) {
      elt = expr(k.node);
    }
  }
  if (generators.empty()) fail("invalid syntax", node);
  if (kind == Kind::DictComp) {
    if (!key) fail("invalid syntax", node);
    add_one(n, F::key, key);
    add_one(n, F::value, value);
  } else {
    if (!elt) fail("invalid syntax", node);
    if (elt->kind == Kind::Starred) fail("iterable unpacking cannot be used in comprehension", node);
    add_one(n, F::elt, elt);
  }
  add(n, F::generators, std::move(generators));
  return n;
}

Node* ModuleConverter::type_expr(TSNode node) {
  DepthGuard guard(depth_, node);
  S s = kind_of(node);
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
    add_one(n, F::value, type_expr(ks[0].node));
    n->name = identifier(ks[1].node);
    n->has_name = true;
    return n;
  }
  if (s == S::SplatType) {
    auto ks = kids(node);
    if (ks.empty() || text(ks[0].node) != "*") fail("invalid syntax", node);
    Node* n = make(Kind::Starred, node);
    for (const Kid& k : ks) {
      if (k.named) add_one(n, F::value, expr(k.node));
    }
    return n;
  }
  if (s == S::ConstrainedType) fail("invalid syntax", node);
  return expr(node);
}

}  // namespace nurvex::pysource
