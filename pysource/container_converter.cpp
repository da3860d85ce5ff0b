// Conversion of containers: lists, tuples, sets, dictionaries, subscripts and slices, and
// the comprehensions that build them.
#include "pysource/module_converter.hpp"

namespace nurvex::pysource {

// Shared by list, set and bare-tuple conversion: kind picks the node's kind, and every named child
// becomes one element in source order, while brackets and commas are skipped.
Node* ModuleConverter::sequence(Kind kind, TSNode node) {
  Node* seq = make(kind, node);
  NodeList elts;
  // expr is used, not unstarred, so a starred element stays a Starred node inside the sequence.
  for (const Kid& k : named_kids(node)) elts.push_back(expr(k.node));
  // A list without brackets begins with its first element, a respelled star included.
  if (!elts.empty() && elts.front()) start_at(seq, elts.front());
  add(seq, F::elts, std::move(elts));
  return seq;
}

Node* ModuleConverter::tuple(TSNode node) {
  // "(*a)" has no comma: a starred expression in parentheses, not a tuple.
  if (!has_comma(node) && kids(node).size() == 3) fail("cannot use starred expression here", node);
  return sequence(Kind::Tuple, node);
}

Node* ModuleConverter::tuple_pattern(TSNode node) {
  // "(name)" as a target is a parenthesised name, not a tuple.
  auto inner = named_kids(node);
  // The inner name is returned with its own position, so "(a) = 1" stores into a Name, while "(a,)
  // = 1" keeps its comma and becomes a Tuple.
  if (!has_comma(node) && inner.size() == 1) return expr(inner[0].node);
  return sequence(Kind::Tuple, node);
}

// Builds parallel keys and values lists, one entry per pair or ** splat in source order; every
// branch pushes to both lists or fails, so their indexes line up.
Node* ModuleConverter::dictionary(TSNode node) {
  Node* n = make(Kind::Dict, node);
  NodeList keys;
  NodeList values;
  for (const Kid& k : named_kids(node)) {
    if (k.s == S::Pair) {
      auto kv = named_kids(k.node);
      if (kv.size() != 2) fail("invalid syntax", k.node);
      // A star is refused on either side of a pair, so "{*a: 1}" fails.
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

// The first named child is the subscripted value and every later named child is an index; a comma
// token anywhere marks a tuple index.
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
  // "a[1]" keeps the single index as slice, while "a[1,]" (comma), "a[*b]" (a lone star) and "a[1,
  // 2]" are wrapped in a Tuple.
  if (indexes.size() == 1 && !comma && indexes[0]->kind != Kind::Starred) {
    add_one(n, F::slice, indexes[0]);
  } else {
    Node* tuple = make(Kind::Tuple, node);
    // The Tuple spans from its first index to its last rather than the whole subscript that make
    // gave it, so the brackets are left out.
    tuple->lineno = indexes.front()->lineno;
    tuple->col_offset = indexes.front()->col_offset;
    end_at(tuple, indexes.back());
    add(tuple, F::elts, std::move(indexes));
    add_one(n, F::slice, tuple);
  }
  return n;
}

// Each ":" moves on to the next of lower, upper and step, so an omitted part stays null: "a[::2]"
// fills only step and "a[1:]" fills only lower.
Node* ModuleConverter::slice(TSNode node) {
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

// Walks the named children once: each for-in clause opens a comprehension generator, each if
// clause adds a condition to the latest generator, and the first other child is the element (a
// key: value pair for a dict comprehension).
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
          // The guard marks the for-in clause as the context while the target converts and
          // restores the previous context when it leaves scope.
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
      // ifs starts empty so that later if clauses find the field to append to.
      add(gen, F::ifs, {});
      generators.push_back(gen);
    } else if (k.s == S::IfClause) {
      // An if clause before any for clause has no generator to attach to.
      if (generators.empty()) fail("invalid syntax", k.node);
      auto inner = named_kids(k.node);
      if (inner.size() != 1) fail("invalid syntax", k.node);
      Node* gen = generators.back();
      // Finds the ifs field by name; the Context is re-entered on each pass so the condition
      // converts under S::IfClause.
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
    // Rejects forms such as "[*a for a in b]".
    if (elt->kind == Kind::Starred) fail("iterable unpacking cannot be used in comprehension", node);
    add_one(n, F::elt, elt);
  }
  add(n, F::generators, std::move(generators));
  return n;
}

}  // namespace nurvex::pysource
