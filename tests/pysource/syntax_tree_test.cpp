// The tree's shape, walk order and line numbers are CPython's.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pysource/parser.hpp"
#include "pysource/unparser.hpp"

using namespace nurvex::pysource;

namespace {

// "target@line" of every call, in ast.walk order.
std::vector<std::string> calls(const std::string& source) {
  Tree tree = parse(source);
  std::vector<std::string> out;
  for (const Node* n : walk(tree.module())) {
    if (n->kind == Kind::Call) out.push_back(unparse(*n->one(F::func)) + "@" + std::to_string(n->lineno));
  }
  return out;
}

using Calls = std::vector<std::string>;

const Node& first_statement(const Tree& tree) { return *tree.module().get(F::body).at(0); }

TEST(WalkOrder, IsBreadthFirstInFieldOrder) {
  // Shallower calls first, whatever their place in the source.
  EXPECT_EQ(calls("x = g(h())\nk()\n"), (Calls{"g@1", "k@2", "h@1"}));
  EXPECT_EQ(calls("def f():\n    if c:\n        a()\n    b()\n"), (Calls{"b@4", "a@3"}));
  // The outer call of a call's result comes first.
  EXPECT_EQ(calls("obj.method(x)(y)\n"), (Calls{"obj.method(x)@1", "obj.method@1"}));
  EXPECT_EQ(calls("super().__init__(**kw)\n"), (Calls{"super().__init__@1", "super@1"}));
  // A decorator is a direct child of its definition: before defaults and body.
  EXPECT_EQ(calls("@deco(1)\ndef f(a=g()):\n    h()\n"), (Calls{"deco@1", "g@2", "h@3"}));
  // Keyword-only defaults come before positional defaults on the arguments node.
  EXPECT_EQ(calls("def f(a=x(), *, b=y()): pass\n"), (Calls{"y@1", "x@1"}));
  // A dict lists all keys before all values; a conditional expression its test first.
  EXPECT_EQ(calls("{a(): b(), c(): d()}\n"), (Calls{"a@1", "c@1", "b@1", "d@1"}));
  EXPECT_EQ(calls("x = a() if b() else c()\n"), (Calls{"b@1", "a@1", "c@1"}));
  // Class: bases, keywords, body, decorators.
  EXPECT_EQ(calls("@d()\nclass C(b(), metaclass=m()):\n    x = v()\n"), (Calls{"b@2", "d@1", "m@2", "v@3"}));
  // Calls inside f-strings, lambdas and comprehensions are reached; a call's line is where it begins.
  EXPECT_EQ(calls("f'{g()}'\nlambda: h()\n[i() for _ in j()]\n"), (Calls{"h@2", "i@3", "g@1", "j@3"}));
  EXPECT_EQ(calls("foo(\n    bar())\n"), (Calls{"foo@1", "bar@2"}));
  EXPECT_EQ(calls("x = (\n  a.b\n  .c(1))\n"), (Calls{"a.b.c@2"}));
}

TEST(Shape, ChainsAndClauses) {
  Tree tree = parse("if a:\n    pass\nelif b:\n    pass\nelse:\n    pass\n");
  const Node& outer = first_statement(tree);
  ASSERT_EQ(outer.kind, Kind::If);
  EXPECT_EQ(outer.end_lineno, 6);
  const Node* elif = outer.get(F::orelse).at(0);
  EXPECT_EQ(elif->kind, Kind::If);
  EXPECT_EQ(elif->lineno, 3);
  EXPECT_EQ(elif->end_lineno, 6);
  EXPECT_EQ(elif->get(F::orelse).at(0)->kind, Kind::Pass);

  Tree chain = parse("a and b and c\n(a and b) and c\na or b and c\n");
  const auto& body = chain.module().get(F::body);
  EXPECT_EQ(body[0]->one(F::value)->get(F::values).size(), 3u);
  EXPECT_EQ(body[1]->one(F::value)->get(F::values).at(0)->kind, Kind::BoolOp);
  EXPECT_EQ(body[2]->one(F::value)->op, Op::Or);
}

TEST(Shape, Definitions) {
  Tree tree = parse("@dec\nasync def f(a, b: int = 1, /, c=2, *args, d, e=3, **kw) -> str:\n    return a\n");
  const Node& def = first_statement(tree);
  EXPECT_EQ(def.kind, Kind::AsyncFunctionDef);
  EXPECT_EQ(def.name, "f");
  EXPECT_EQ(def.lineno, 2);  // the def line, not the decorator's
  EXPECT_EQ(def.end_lineno, 3);
  EXPECT_EQ(def.get(F::decorator_list).size(), 1u);
  const Node* args = def.one(F::args);
  EXPECT_EQ(args->get(F::posonlyargs).size(), 2u);
  EXPECT_EQ(args->get(F::args).size(), 1u);
  EXPECT_EQ(args->one(F::vararg)->name, "args");
  EXPECT_EQ(args->get(F::kwonlyargs).size(), 2u);
  ASSERT_EQ(args->get(F::kw_defaults).size(), 2u);
  EXPECT_EQ(args->get(F::kw_defaults)[0], nullptr);  // d has no default
  EXPECT_EQ(args->one(F::kwarg)->name, "kw");
  EXPECT_EQ(args->get(F::defaults).size(), 2u);
  EXPECT_EQ(unparse(*args->get(F::posonlyargs)[1]->one(F::annotation)), "int");
  EXPECT_EQ(unparse(*def.one(F::returns)), "str");

  Tree cls = parse("class C(B, metaclass=M):\n    '''doc'''\n");
  const Node& c = first_statement(cls);
  EXPECT_EQ(c.kind, Kind::ClassDef);
  EXPECT_EQ(c.get(F::bases).size(), 1u);
  EXPECT_EQ(c.get(F::keywords).at(0)->name, "metaclass");
  EXPECT_EQ(c.get(F::body).at(0)->kind, Kind::Expr);
}

TEST(Shape, Imports) {
  Tree tree = parse(
      "import a.b.c as d, e\nfrom ..pkg.mod import x as y, z\nfrom . import w\nfrom __future__ import "
      "annotations\n");
  const auto& body = tree.module().get(F::body);
  EXPECT_EQ(body[0]->get(F::names)[0]->name, "a.b.c");
  EXPECT_EQ(body[0]->get(F::names)[0]->asname, "d");
  EXPECT_EQ(body[0]->get(F::names)[1]->name, "e");
  EXPECT_EQ(body[1]->name, "pkg.mod");
  EXPECT_EQ(body[1]->level, 2);
  EXPECT_EQ(body[1]->get(F::names)[0]->asname, "y");
  EXPECT_FALSE(body[2]->has_name);
  EXPECT_EQ(body[2]->level, 1);
  EXPECT_EQ(body[3]->kind, Kind::ImportFrom);
  EXPECT_EQ(body[3]->name, "__future__");

  // CPython's parser takes this one; only its compiler refuses it.
  Tree every = parse("from __future__ import *\n");
  EXPECT_EQ(first_statement(every).get(F::names).at(0)->name, "*");
}

TEST(Shape, IdentifiersAreNfkcNormalised) {
  Tree tree = parse("def \xef\xac\x81le(): pass\n");  // U+FB01 LATIN SMALL LIGATURE FI
  EXPECT_EQ(first_statement(tree).name, "file");
}

TEST(Shape, StatementsTreeSitterReadsOtherwise) {
  // "print >> f, x" is a tuple holding a shift; "type(x).a = 1" an assignment.
  Tree tree = parse("print >> f, x\ntype(x).a = 1\n(pars): bool = True\nx: int\n");
  const auto& body = tree.module().get(F::body);
  EXPECT_EQ(body[0]->one(F::value)->kind, Kind::Tuple);
  EXPECT_EQ(body[1]->kind, Kind::Assign);
  EXPECT_EQ(unparse(*body[1]->get(F::targets)[0]), "type(x).a");
  EXPECT_EQ(body[2]->kind, Kind::AnnAssign);
  EXPECT_EQ(body[2]->simple, 0);
  EXPECT_EQ(body[3]->simple, 1);
}

// The rendering of each item of a with statement.
std::vector<std::string> with_items(const Node& with) {
  std::vector<std::string> out;
  for (const Node* item : with.get(F::items)) out.push_back(unparse(*item));
  return out;
}

TEST(Shape, WithItems) {
  struct Case {
    const char* source;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      // Parentheses around the items, a trailing comma included, hold them apart...
      {"with (open(x) as w,):\n    pass\n", {"open(x) as w"}},
      {"with (a, b,):\n    pass\n", {"a", "b"}},
      {"with (a,):\n    pass\n", {"a"}},
      {"with (a, b) as c:\n    pass\n", {"(a, b) as c"}},
      // ...unless one of them is no context manager's expression: then they make one tuple.
      {"with (x := a, y):\n    pass\n", {"((x := a), y)"}},
      {"with (a, *b):\n    pass\n", {"(a, *b)"}},
      // The target after a conditional expression or a lambda is the whole item's.
      {"with a if b else c as d, e:\n    pass\n", {"a if b else c as d", "e"}},
      {"with (a if b else c as d):\n    pass\n", {"a if b else c as d"}},
      {"with lambda: a as c:\n    pass\n", {"lambda: a as c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Tree tree = parse(c.source);
    EXPECT_EQ(with_items(first_statement(tree)), c.items);
  }
  const Tree tuple = parse("with (a, *b):\n    pass\n");
  EXPECT_EQ(first_statement(tuple).get(F::items)[0]->one(F::context_expr)->col_offset, 5);
  const Tree conditional = parse("with a if b else c as d:\n    pass\n");
  const Node* item = first_statement(conditional).get(F::items)[0];
  EXPECT_EQ(item->one(F::context_expr)->end_col_offset, 18);  // before " as d"
}

TEST(Shape, StarredOperandsOtherThanNames) {
  Tree tree = parse(
      "g = 1, *\"ten\", *(x) + y\n*b\"ab\",\nfor i in *-a, 1:\n    pass\n"
      "x = 1, *\"s, *'t'\"\ny = '''except *(E):'''\n");
  const auto& body = tree.module().get(F::body);
  const Node* tuple = body[0]->one(F::value);
  EXPECT_EQ(unparse(*tuple), "(1, *'ten', *x + y)");
  const Node* star = tuple->get(F::elts)[1];
  EXPECT_EQ(star->kind, Kind::Starred);
  EXPECT_EQ(star->col_offset, 7);  // at the star
  EXPECT_EQ(star->end_col_offset, 13);
  EXPECT_EQ(unparse(*body[1]->one(F::value)), "(*b'ab',)");
  EXPECT_EQ(body[1]->col_offset, 0);
  EXPECT_EQ(unparse(*body[2]->one(F::iter)), "(*-a, 1)");
  // Stars and "except" inside strings stay as written.
  EXPECT_EQ(unparse(*body[3]->one(F::value)), "(1, *\"s, *'t'\")");
  EXPECT_EQ(unparse(*body[4]->one(F::value)), "'except *(E):'");
}

TEST(Shape, BackslashLinesInsideAStringStayItsText) {
  // Read respelled (for the backslash lines before "b = 1"), the string keeps its joins.
  Tree tree = parse(
      "def f():\n    if a:\n        \\\n        \\\n        b = 1\n    return 2\n"
      "s = \"\"\"\n    \\\n    \"\"\"\n");
  EXPECT_EQ(unparse(*tree.module().get(F::body)[1]->one(F::value)), "'\\n        '");
}

TEST(Shape, ExceptStarWithParenthesisedTypes) {
  Tree tree = parse("try:\n    pass\nexcept *(E, F) as e:\n    pass\nexcept  *  (G):\n    pass\n");
  const Node& stmt = first_statement(tree);
  EXPECT_EQ(stmt.kind, Kind::TryStar);
  const auto& handlers = stmt.get(F::handlers);
  ASSERT_EQ(handlers.size(), 2u);
  EXPECT_EQ(unparse(*handlers[0]->one(F::type)), "(E, F)");
  EXPECT_EQ(handlers[0]->name, "e");
  EXPECT_EQ(unparse(*handlers[1]->one(F::type)), "G");
  EXPECT_EQ(handlers[1]->one(F::type)->col_offset, 12);
}

TEST(Shape, KeywordPatternsWithAsAndGroups) {
  Tree tree = parse("match x:\n    case C(a=1 as y, b=(3 | 4) as z, c=(5)):\n        pass\n");
  const Node* cls = first_statement(tree).get(F::cases)[0]->one(F::pattern);
  ASSERT_EQ(cls->kind, Kind::MatchClass);
  EXPECT_EQ(cls->identifiers, (std::vector<std::string>{"a", "b", "c"}));
  const auto& patterns = cls->get(F::kwd_patterns);
  ASSERT_EQ(patterns.size(), 3u);
  EXPECT_EQ(patterns[0]->kind, Kind::MatchAs);
  EXPECT_EQ(patterns[0]->name, "y");
  EXPECT_EQ(patterns[0]->col_offset, 13);  // the value's start, not the keyword's
  EXPECT_EQ(patterns[0]->one(F::pattern)->kind, Kind::MatchValue);
  // Parentheses without a comma group a pattern; they make no sequence.
  EXPECT_EQ(patterns[1]->one(F::pattern)->kind, Kind::MatchOr);
  EXPECT_EQ(patterns[1]->col_offset, 23);
  EXPECT_EQ(patterns[2]->kind, Kind::MatchValue);
}

TEST(Shape, TypeAliasNamesItsName) {
  Tree tree = parse("type X = int\ntype Y[T] = list[T]\n");
  for (const Node* alias : tree.module().get(F::body)) EXPECT_TRUE(alias->one(F::name)->has_name);
  EXPECT_EQ(tree.module().get(F::body)[1]->one(F::name)->name, "Y");
}

TEST(Parser, ParsesOnSeveralThreadsAtOnce) {
  const std::string source = "import os\n\ndef f(a: int = 1) -> str:\n    return g(a)\n";
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> results(4);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) results[i] = calls(source);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, (Calls{"g@4"}));
}

struct Spans {
  const char* name;
  std::string source;
  std::vector<std::pair<int, int>> statements;  // top-level first and last lines
};

void PrintTo(const Spans& s, std::ostream* os) { *os << s.name; }

class Lines : public ::testing::TestWithParam<Spans> {};

TEST_P(Lines, AreCPythons) {
  Tree tree = parse(GetParam().source);
  std::vector<std::pair<int, int>> actual;
  for (const Node* s : tree.module().get(F::body)) actual.emplace_back(s->lineno, s->end_lineno);
  EXPECT_EQ(actual, GetParam().statements);
}

INSTANTIATE_TEST_SUITE_P(
    Parser, Lines,
    ::testing::Values(
        Spans{"comments_never_extend_a_span",
              "def f():\n    x = 1\n    # trailing\n\n# more\ny = 2\n",
              {{1, 2}, {6, 6}}},
        Spans{"decorated_definition_starts_at_def", "@a\n@b(\n  1)\nclass C:\n    pass\n", {{4, 5}}},
        Spans{"lf_crlf_and_cr_end_lines", "a = 1\r\nb = 2\rc = 3\n", {{1, 1}, {2, 2}, {3, 3}}},
        Spans{"byte_order_mark_ignored",
              "\xef\xbb\xbf"
              "a = 1\nb = 2\n",
              {{1, 1}, {2, 2}}},
        Spans{"form_feed_and_vertical_tab_inside_lines",
              "a = 1\x0c+ 2\nb = 'x\x0by\x0c'\n# \x0b\x0c\nc = 3\n",
              {{1, 1}, {2, 2}, {4, 4}}},
        Spans{"multi_line_statements",
              "x = '''a\nb'''\ny = (1,\n     2)\nz = 1 + \\\n    2\n",
              {{1, 2}, {3, 4}, {5, 6}}},
        Spans{"compound_ends_at_last_body_line",
              "try:\n    a\nexcept E:\n    b\nfinally:\n    c\n\n",
              {{1, 6}}},
        Spans{"one_line_body", "def f(): return 1\nclass C: pass\n", {{1, 1}, {2, 2}}},
        Spans{"semicolons", "a = 1; b = 2\n", {{1, 1}, {1, 1}}},
        // A line of only a backslash joins the next; the first backslash after some blanks
        // sets the indentation, else the next line does.
        Spans{"backslash_line_after_header", "class P:\n\\\n    pass\nx = 1\n", {{1, 3}, {4, 4}}},
        Spans{"indented_backslash_line_keeps_the_block",
              "if x:\n    a = 1\n    \\\nb = 2\nc = 3\n",
              {{1, 4}, {5, 5}}},
        Spans{"backslash_line_at_column_zero_ends_the_block",
              "if x:\n    a = 1\n\\\nb = 2\n",
              {{1, 2}, {4, 4}}},
        Spans{"backslash_line_opening_a_block",
              "class K:\n    \\\n    def m(self):\n        return 1\n\n    def n(self):\n"
              "        return 2\nx = 1\n",
              {{1, 7}, {8, 8}}},
        // Backslash lines inside a string are its text, not joins.
        Spans{"backslash_lines_before_a_nested_statement",
              "def f():\n    if a:\n        \\\n        \\\n        b = 1\n    return 2\n"
              "s = '''\n    \\\n    '''\n",
              {{1, 6}, {7, 9}}},
        // Inside brackets a line's indentation means nothing.
        Spans{"continuation_less_indented_than_its_block",
              "def f():\n    x = (a +\nb)\n    return x\ny = 1\n",
              {{1, 4}, {5, 5}}}));

}  // namespace
