// Conversion of parameter lists (of functions and lambdas) and of calls with their arguments.
#include "pysource/module_converter.hpp"

namespace nurvex::pysource {

// Builds an arg node named from name_node but made at `at`. Callers pass the whole parameter node
// there, not just its name.
Node* ModuleConverter::make_arg(TSNode name_node, TSNode at, Node* annotation) {
  Node* a = make(Kind::arg, at);
  a->name = identifier(name_node);
  a->has_name = true;
  add_one(a, F::annotation, annotation);
  return a;
}

// Walks the parameters in source order and sorts each one into positional-only, plain, *vararg,
// keyword-only or **kwarg, checking Python's ordering rules as it goes. The flags record which
// separators have already appeared.
Node* ModuleConverter::arguments(TSNode node) {
  Node* args = make(Kind::arguments, node);
  NodeList posonly, plain, kwonly, kw_defaults, defaults;
  Node* vararg = nullptr;
  Node* kwarg = nullptr;
  bool star_seen = false;
  bool slash_seen = false;
  bool bare_star = false;
  for (const Kid& k : named_kids(node)) {
    // Once **kwarg is set, any further parameter is an error, because **name must come last.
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
          // The `value` field is the default; a tuple pattern in the name position is rejected.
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
            // A typed *name or **name: the annotation belongs to the splatted name, which must be
            // a single identifier.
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
        // A bare * opens the keyword-only section without a vararg. It shares star_seen with
        // *name, so only one of the two may appear.
        if (star_seen) fail("* argument may appear only once", k.node);
        star_seen = bare_star = true;
        continue;
      case S::PositionalSeparator:
        if (slash_seen) fail("/ may appear only once", k.node);
        if (star_seen) fail("/ must be ahead of *", k.node);
        if (plain.empty()) fail("at least one argument must precede /", k.node);
        slash_seen = true;
        // Everything collected as plain so far becomes positional-only: for (a, b, /, c), a and b
        // move to posonly and c stays plain.
        posonly.insert(posonly.end(), plain.begin(), plain.end());
        plain.clear();
        continue;
      default: fail("invalid syntax", k.node);
    }
    if (ts_node_is_null(name_node)) fail("invalid syntax", k.node);
    // A starred annotation, as in *args: *Ts, is accepted only on the *name parameter.
    if (annotation && annotation->kind == Kind::Starred && splat != 1)
      fail("invalid syntax", k.node);
    Node* a = make_arg(name_node, k.node, annotation);
    if (splat == 1) {
      if (star_seen) fail("* argument may appear only once", k.node);
      star_seen = true;
      vararg = a;
    } else if (splat == 2) {
      kwarg = a;
    } else if (star_seen) {
      // After * or *name, parameters are keyword-only, and each one pushes a kw_defaults entry,
      // null without a default, so the two lists stay the same length.
      kwonly.push_back(a);
      kw_defaults.push_back(default_value);
    } else {
      // defaults holds only positional defaults, and it is not cleared at the /. Once one
      // positional parameter has a default, every later positional one needs one, across the /
      // too.
      if (default_value) {
        defaults.push_back(default_value);
      } else if (!defaults.empty()) {
        fail("parameter without a default follows parameter with a default", k.node);
      }
      plain.push_back(a);
    }
  }
  // def f(*, a) is accepted, but a bare * with nothing after it fails.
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

// Collects the arg nodes in signature order: positional-only, plain, vararg, keyword-only, then
// kwarg.
std::vector<const Node*> ModuleConverter::walk_args(const Node* args) {
  std::vector<const Node*> out;
  for (F f : {F::posonlyargs, F::args, F::vararg, F::kwonlyargs, F::kwarg}) {
    for (const Node* a : args->get(f)) out.push_back(a);
  }
  return out;
}

Node* ModuleConverter::call(TSNode node) {
  Node* n = make(Kind::Call, node);
  Node* func = nullptr;
  NodeList args;
  NodeList keywords;
  for (const Kid& k : named_kids(node)) {
    // The first named child is the callee. Later ones are the argument list, or a bare generator
    // argument as in f(x for x in y).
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

// Splits an argument list into positional args and keywords; class_def uses it for bases too.
// Positional arguments may not follow a keyword argument or ** unpacking, while a *iterable may
// follow keywords but not **.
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
          // The first named child must be a plain name, so f(a.b=1) fails with the assignment
          // hint; any later child becomes the value.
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
        // A **mapping becomes a keyword whose name is never set.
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
        // A generator argument needs its own parentheses unless it is the only argument: f(x for x
        // in y) passes, while f(x for x in y, 1) fails.
        if (k.s == S::GeneratorExpression && ks.size() > 1 && !is_parenthesized_genexp(k.node)) {
          fail("Generator expression must be parenthesized", k.node);
        }
        Node* arg = expr(k.node);
        if (arg->kind == Kind::Starred) {  // a respelled star
          if (double_star_seen)
            fail("iterable argument unpacking follows keyword argument unpacking", k.node);
        } else if (double_star_seen) {
          fail("positional argument follows keyword argument unpacking", k.node);
        } else if (keyword_seen) {
          fail("positional argument follows keyword argument", k.node);
        }
        args.push_back(arg);
      }
    }
  }
}

// A generator expression is parenthesized on its own when its first child is an unnamed "(" token.
bool ModuleConverter::is_parenthesized_genexp(TSNode node) const {
  auto ks = kids(node);
  return !ks.empty() && !ks.front().named && text(ks.front().node) == "(";
}

}  // namespace nurvex::pysource
