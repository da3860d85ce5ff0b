// Conversion of match statements and their patterns.
#include "pysource/module_converter.hpp"


namespace nurvex::pysource {

// Tokens among the children mark what the subject is: a "," makes it a tuple, and ":" gives the
// row that indentation is measured from. That row defaults to the statement's own first row.
Node* ModuleConverter::match_statement(TSNode node) {
  Node* stmt = make(Kind::Match, node);
  NodeList subjects;
  bool comma = false;
  NodeList cases;
  std::uint32_t colon_row = ts_node_start_point(node).row;
  for (const Kid& k : kids(node)) {
    if (!k.named) {
      std::string_view t = text(k.node);
      if (t == ",") comma = true;
      if (t == ":") colon_row = ts_node_start_point(k.node).row;
    } else if (k.s == S::Block) {
      auto clauses = named_kids(k.node);
      if (clauses.empty()) fail("expected an indented block", node);
      // Clauses starting on a later row than the colon count as an indented block for the
      // converter's depth; clauses on the colon's row do not raise it.
      bool indented = ts_node_start_point(clauses[0].node).row > colon_row;
      if (indented) ++indent_depth_;
      for (const Kid& c : clauses) {
        if (c.s != S::CaseClause) fail("invalid syntax", c.node);
        logical_line(c.node);
        check_line_joins(c.node, true);
        cases.push_back(match_case(c.node));
      }
      if (indented) --indent_depth_;
    } else {
      subjects.push_back(expr(k.node));
    }
  }
  // "match x:" needs at least one subject and at least one case clause.
  if (subjects.empty() || cases.empty()) fail("invalid syntax", node);
  // A single subject with no comma is the subject itself, but a lone starred one is refused.
  // "match a, b:" and "match a,:" build a Tuple that runs from the first subject's start to the
  // last subject's end.
  if (subjects.size() == 1 && !comma) {
    if (subjects[0]->kind == Kind::Starred) fail("invalid syntax", node);
    add_one(stmt, F::subject, subjects[0]);
  } else {
    Node* tuple = make(Kind::Tuple, node);
    tuple->lineno = subjects.front()->lineno;
    tuple->col_offset = subjects.front()->col_offset;
    end_at(tuple, subjects.back());
    add(tuple, F::elts, std::move(subjects));
    add_one(stmt, F::subject, tuple);
  }
  add(stmt, F::cases, std::move(cases));
  end_at(stmt, last_statement_end(stmt));
  return stmt;
}

// "case a, b:" and "case a,:" are wrapped in a MatchSequence placed at the case clause. A single
// pattern without a comma is used as it is. guard stays null when there is no if clause.
Node* ModuleConverter::match_case(TSNode node) {
  Node* mc = make(Kind::match_case, node);
  NodeList patterns;
  bool comma = false;
  Node* guard = nullptr;
  for (const Kid& k : kids(node)) {
    if (!k.named) {
      if (text(k.node) == ",") comma = true;
    } else if (k.s == S::CasePattern) {
      patterns.push_back(pattern(k.node));
    } else if (k.s == S::IfClause) {
      auto inner = named_kids(k.node);
      // An if clause must hold exactly one expression.
      if (inner.size() != 1) fail("invalid syntax", k.node);
      guard = expr(inner[0].node);
    }
  }
  if (patterns.empty()) fail("invalid syntax", node);
  Node* top = patterns[0];
  if (patterns.size() > 1 || comma) {
    top = make(Kind::MatchSequence, node);
    add(top, F::patterns, std::move(patterns));
  }
  add_one(mc, F::pattern, top);
  add_one(mc, F::guard, guard);
  add(mc, F::body, clause_body(node));
  return mc;
}

// A MatchAs without an inner pattern; for "_" the name stays unset, which makes it the wildcard.
Node* ModuleConverter::capture(TSNode at, std::string name) {
  Node* p = make(Kind::MatchAs, at);
  add_one(p, F::pattern, nullptr);
  if (name != "_") {
    p->name = std::move(name);
    p->has_name = true;
  }
  return p;
}

// Rejects "_" where a name binds, as in "case x as _".
std::string ModuleConverter::capture_target(TSNode node) {
  std::string name = identifier(node);
  if (name == "_") fail("cannot use '_' as a target", node);
  return name;
}

// Reads one value starting at ks[i] and leaves i on the last child it used, so callers can step
// past a consumed operand. "-1" becomes UnaryOp(USub, 1) with i moved onto the "1".
Node* ModuleConverter::value_expr(const std::vector<Kid>& ks, std::size_t& i) {
  const Kid& k = ks[i];
  if (!k.named && text(k.node) == "-" && i + 1 < ks.size()) {
    Node* n = make(Kind::UnaryOp, k.node);
    n->op = Op::USub;
    ++i;
    Node* operand = expr(ks[i].node);
    add_one(n, F::operand, operand);
    return n;
  }
  // "a.b.c" becomes Attribute(Attribute(Name a, b), c), each Attribute placed at the whole dotted
  // name.
  if (k.s == S::DottedName) {
    auto names = named_kids(k.node);
    Node* current = nullptr;
    for (const Kid& nm : names) {
      if (!current) {
        current = make(Kind::Name, nm.node);
        current->name = identifier(nm.node);
        current->has_name = true;
      } else {
        Node* attr = make(Kind::Attribute, k.node);
        add_one(attr, F::value, current);
        attr->name = identifier(nm.node);
        attr->has_name = true;
        current = attr;
      }
    }
    return current;
  }
  // The left part may itself consume a "-", and j then steps onto the operator. For "-1 - 2j" the
  // parts are "-", "1", "-", "2j": the left side ends at index 1, the operator is at 2, and the
  // right side is at 3. The result is BinOp(UnaryOp(1), Sub, 2j).
  if (k.s == S::ComplexPattern) {
    auto parts = kids(k.node);
    std::size_t j = 0;
    Node* left = value_expr(parts, j);
    ++j;
    if (j + 1 >= parts.size()) fail("invalid syntax", k.node);
    Node* n = make(Kind::BinOp, k.node);
    n->op = text(parts[j].node) == "-" ? Op::Sub : Op::Add;
    add_one(n, F::left, left);
    add_one(n, F::right, expr(parts[j + 1].node));
    return n;
  }
  return expr(k.node);
}

// Takes named children and "-" tokens. Because pattern_item moves i past an operand it consumes,
// "-1" gives one item, not two.
NodeList ModuleConverter::pattern_list(TSNode node) {
  NodeList out;
  auto ks = kids(node);
  for (std::size_t i = 0; i < ks.size(); ++i) {
    if (ks[i].named || text(ks[i].node) == "-") out.push_back(pattern_item(ks, i));
  }
  return out;
}

Node* ModuleConverter::pattern(TSNode node) {
  DepthGuard guard(*this, node);
  auto ks = kids(node);
  std::size_t i = 0;
  while (i < ks.size() && !ks[i].named && text(ks[i].node) != "-") ++i;
  if (i >= ks.size()) {
    // A node holding only tokens is a pattern only when it is "_".
    if (text(node) == "_") return capture(node, "_");
    fail("invalid syntax", node);
  }
  return pattern_item(ks, i);
}

Node* ModuleConverter::pattern_item(const std::vector<Kid>& ks, std::size_t& i) {
  const Kid& k = ks[i];
  DepthGuard guard(*this, k.node);
  switch (k.s) {
    case S::CasePattern: return pattern(k.node);
    case S::AsPattern: {
      Node* p = make(Kind::MatchAs, k.node);
      Node* inner = nullptr;
      // The first CasePattern is the inner pattern. Without one, as in a bare "as" binding, the
      // MatchAs has no pattern.
      for (const Kid& c : named_kids(k.node)) {
        if (c.s == S::CasePattern && !inner) {
          inner = pattern(c.node);
        } else if (c.s == S::Identifier) {
          p->name = capture_target(c.node);
          p->has_name = true;
        }
      }
      add_one(p, F::pattern, inner);
      return p;
    }
    case S::UnionPattern: {
      Node* p = make(Kind::MatchOr, k.node);
      add(p, F::patterns, pattern_list(k.node));
      return p;
    }
    case S::ListPattern:
    case S::TuplePattern: {
      NodeList items = pattern_list(k.node);
      // "(p)" without a comma groups a pattern, as parentheses group an expression.
      if (k.s == S::TuplePattern && items.size() == 1 && !has_comma(k.node)) return items[0];
      Node* p = make(Kind::MatchSequence, k.node);
      add(p, F::patterns, std::move(items));
      return p;
    }
    case S::SplatPattern: {
      Node* p = make(Kind::MatchStar, k.node);
      // "*_" gives a MatchStar with no name; "*rest" names it.
      for (const Kid& c : named_kids(k.node)) {
        std::string name = identifier(c.node);
        if (name != "_") {
          p->name = name;
          p->has_name = true;
        }
      }
      return p;
    }
    case S::None:
    case S::True:
    case S::False: {
      Node* p = make(Kind::MatchSingleton, k.node);
      p->const_kind = k.s == S::None ? ConstKind::None : k.s == S::True ? ConstKind::True : ConstKind::False;
      return p;
    }
    case S::DottedName: {
      auto names = named_kids(k.node);
      // A bare "x" captures. "Color.RED", with two or more names, is a value compared against the
      // subject.
      if (names.size() == 1) return capture(k.node, identifier(names[0].node));
      Node* p = make(Kind::MatchValue, k.node);
      add_one(p, F::value, value_expr(ks, i));
      return p;
    }
    case S::ClassPattern: return class_pattern(k.node);
    case S::DictPattern: return dict_pattern(k.node);
    // Literals and other values become MatchValue; value_expr may consume a leading "-" together
    // with its operand.
    default: {
      Node* p = make(Kind::MatchValue, k.node);
      add_one(p, F::value, value_expr(ks, i));
      return p;
    }
  }
}

// The first dotted name is the class, and the remaining CasePattern children are its arguments.
// Positional and keyword patterns are kept apart, and no positional pattern may come after a
// keyword pattern.
Node* ModuleConverter::class_pattern(TSNode node) {
  Node* p = make(Kind::MatchClass, node);
  Node* cls = nullptr;
  NodeList positional;
  NodeList keyword_patterns;
  for (const Kid& k : named_kids(node)) {
    if (k.s == S::DottedName && !cls) {
      std::vector<Kid> one{k};
      std::size_t i = 0;
      cls = value_expr(one, i);
      continue;
    }
    if (k.s != S::CasePattern) continue;
    auto inner = named_kids(k.node);
    // "a=1 as y" reads as an as-pattern around the keyword pattern "a=1": the name binds the
    // keyword's value.
    TSNode as_name{};
    bool has_as_name = false;
    if (inner.size() == 1 && inner[0].s == S::AsPattern) {
      auto as_parts = named_kids(inner[0].node);
      if (as_parts.size() == 2 && as_parts[0].s == S::CasePattern &&
          as_parts[1].s == S::Identifier) {
        auto wrapped = named_kids(as_parts[0].node);
        if (wrapped.size() == 1 && wrapped[0].s == S::KeywordPattern) {
          inner = std::move(wrapped);
          as_name = as_parts[1].node;
          has_as_name = true;
        }
      }
    }
    if (inner.size() == 1 && inner[0].s == S::KeywordPattern) {
      auto parts = kids(inner[0].node);
      bool named_seen = false;
      // The first identifier is the keyword. The first child after it that is named, a "-" or a
      // "_" token is its value, and the scan stops there. A "_" token becomes the wildcard.
      for (std::size_t j = 0; j < parts.size(); ++j) {
        if (!named_seen && parts[j].s == S::Identifier) {
          p->identifiers.push_back(identifier(parts[j].node));
          named_seen = true;
        } else if (named_seen &&
                   (parts[j].named || text(parts[j].node) == "-" || text(parts[j].node) == "_")) {
          const TSPoint value_start = ts_node_start_point(parts[j].node);
          Node* value = !parts[j].named && text(parts[j].node) == "_" ? capture(parts[j].node, "_")
                                                                      : pattern_item(parts, j);
          if (has_as_name) {
            Node* bound = make(Kind::MatchAs, as_name);
            // The binding is placed at the value's start, not at the name after "as". In "C(a=1 as
            // y)" it starts at "1".
            bound->lineno = static_cast<int>(value_start.row) + 1;
            bound->col_offset = static_cast<int>(value_start.column);
            bound->name = capture_target(as_name);
            bound->has_name = true;
            add_one(bound, F::pattern, value);
            value = bound;
          }
          keyword_patterns.push_back(value);
          break;
        }
      }
    } else {
      // "C(a=1, x)" fails here.
      if (!keyword_patterns.empty()) fail("positional patterns follow keyword patterns", k.node);
      positional.push_back(pattern(k.node));
    }
  }
  if (!cls) fail("invalid syntax", node);
  add_one(p, F::cls, cls);
  add(p, F::patterns, std::move(positional));
  add(p, F::kwd_patterns, std::move(keyword_patterns));
  return p;
}

// Keys come from children in the key field, including a "-" that value_expr joins to its number.
// Values come from the value field or from case patterns, and "**rest" names the mapping's rest.
Node* ModuleConverter::dict_pattern(TSNode node) {
  Node* p = make(Kind::MatchMapping, node);
  NodeList keys;
  NodeList values;
  auto ks = kids(node);
  for (std::size_t i = 0; i < ks.size(); ++i) {
    const Kid& k = ks[i];
    // Once "**rest" has set the name, any later named child is refused.
    if (p->has_name && k.named) fail("invalid syntax", k.node);  // "**rest" comes last
    if (k.s == S::SplatPattern) {
      for (const Kid& c : named_kids(k.node)) {
        p->name = identifier(c.node);
        p->has_name = true;
      }
    } else if (k.field == sym_.f_key && (k.named || text(k.node) == "-")) {
      keys.push_back(value_expr(ks, i));
    } else if (k.field == sym_.f_value || k.s == S::CasePattern) {
      values.push_back(pattern(k.node));
    }
  }
  add(p, F::keys, std::move(keys));
  add(p, F::patterns, std::move(values));
  return p;
}

}  // namespace nurvex::pysource
