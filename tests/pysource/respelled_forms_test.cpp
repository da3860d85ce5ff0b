// Valid forms that the grammar reads only respelled (see respelling.hpp): subscripts in the
// places of types, and starred targets whose operand is not a name. Their trees are CPython's:
// the expected outlines come from CPython 3.12's ast module (statement kinds and lines,
// definition names, annotations, targets and calls rendered by ast.unparse, in ast.walk order).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pysource/parser.hpp"
#include "pysource/unparser.hpp"

using namespace nurvex::pysource;

namespace {

// Turns a parse into rows in walk order: each statement gives "Kind first-last", with the name
// added for definitions, and a node's detail row follows its own statement row. E.g. "a: x[1:2]\n"
// gives "AnnAssign 1-1" then "annotation x[1:2]".
std::vector<std::string> outline(const std::string& source) {
  const Tree tree = parse(source);
  std::vector<std::string> rows;
  // Joins rendered nodes with ", "; an empty list gives "".
  const auto rendered = [](const NodeList& nodes) {
    std::string out;
    for (const Node* n : nodes) out += (out.empty() ? "" : ", ") + unparse(*n);
    return out;
  };
  for (const Node* n : walk(tree.module())) {
    if (is_statement(n->kind)) {
      std::string row = std::string(kind_name(n->kind)) + " " + std::to_string(n->lineno) + "-" +
                        std::to_string(n->end_lineno);
      if (n->kind == Kind::FunctionDef || n->kind == Kind::AsyncFunctionDef ||
          n->kind == Kind::ClassDef)
        row += " " + n->name;
      rows.push_back(row);
    }
    // Details are chosen by kind alone. arg, TypeVar, comprehension and Call are not statements,
    // so for them the detail row is the only row; a definition without a return annotation, or a
    // type parameter without a bound, adds nothing.
    switch (n->kind) {
      case Kind::AnnAssign: rows.push_back("annotation " + unparse(*n->one(F::annotation))); break;
      case Kind::FunctionDef:
      case Kind::AsyncFunctionDef:
        if (const Node* r = n->one(F::returns)) rows.push_back("returns " + unparse(*r));
        break;
      case Kind::TypeAlias: rows.push_back("alias " + unparse(*n->one(F::value))); break;
      case Kind::TypeVar:
        if (const Node* b = n->one(F::bound))
          rows.push_back("bound " + n->name + ": " + unparse(*b));
        break;
      case Kind::arg:
        if (const Node* a = n->one(F::annotation))
          rows.push_back("arg " + n->name + ": " + unparse(*a));
        break;
      case Kind::Assign:
        // One row per target in source order, so a chained assignment such as *(a), b = *(c), d =
        // e gives two target rows.
        for (const Node* t : n->get(F::targets)) rows.push_back("target " + unparse(*t));
        break;
      case Kind::For:
      case Kind::AsyncFor:
      case Kind::comprehension: rows.push_back("target " + unparse(*n->one(F::target))); break;
      case Kind::Call: {
        std::string arguments = rendered(n->get(F::args));
        const std::string keywords = rendered(n->get(F::keywords));
        // Keywords are always placed after positional arguments, whatever the source order: f(k=1,
        // *(b)) becomes f(*b, k=1), as starred_arguments_beside_another_form expects.
        if (!keywords.empty()) arguments += (arguments.empty() ? "" : ", ") + keywords;
        rows.push_back("call " + unparse(*n->one(F::func)) + "(" + arguments + ")");
        break;
      }
      default: break;
    }
  }
  return rows;
}

// outline is the whole expected row list, compared as one vector, so any missing, extra or
// reordered row fails the case.
struct Form {
  const char* name;
  std::string source;
  std::vector<std::string> outline;
};

// Lets gtest print a failing parameter by its name instead of as the struct's raw bytes.
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class RespelledForm : public ::testing::TestWithParam<Form> {};

// Rendering drops the parentheses around a lone starred operand, so *(b), a = d is expected as
// (*b, a), while a starred tuple keeps them, as in *(b, c).
TEST_P(RespelledForm, ReadsAsCPython) { EXPECT_EQ(outline(GetParam().source), GetParam().outline); }

// The expected orders show walk going level by level, top-level statements before what they hold:
// in subscripts_elsewhere_in_the_file Delete 5-5 comes after Assign 6-6 because it sits inside
// Match, and in bounds both definitions precede their Pass rows.
INSTANTIATE_TEST_SUITE_P(
    Parser, RespelledForm,
    ::testing::Values(
        Form{"slice_in_annotation", "a: x[1:2]\n", {"AnnAssign 1-1", "annotation x[1:2]"}},
        Form{
            "shape_annotation",
            "def f(t: Tensor[\"batch\":..., float]) -> None:\n    pass\n",
            {"FunctionDef 1-2 f", "returns None", "Pass 2-2", "arg t: Tensor['batch':..., float]"}},
        Form{"chained_subscript_in_annotation",
             "a: X[a][b] = 1\n",
             {"AnnAssign 1-1", "annotation X[a][b]"}},
        Form{"call_of_subscript_in_annotation",
             "a: X[a](b)\n",
             {"AnnAssign 1-1", "annotation X[a](b)", "call X[a](b)"}},
        Form{"walrus_in_annotation", "a: X[y := 1]\n", {"AnnAssign 1-1", "annotation X[(y := 1)]"}},
        Form{"slices_in_return_annotation",
             "def g() -> X[:, :]:\n    pass\n",
             {"FunctionDef 1-2 g", "returns X[:, :]", "Pass 2-2"}},
        Form{"slice_in_alias", "type A = X[1:2]\n", {"TypeAlias 1-1", "alias X[1:2]"}},
        Form{"conditional_annotation",
             "a: X[a] if b else c\n",
             {"AnnAssign 1-1", "annotation X[a] if b else c"}},
        Form{"attribute_of_subscript_in_alias_and_bound",
             "type A[T: X[::2]] = X[a].b\n",
             {"TypeAlias 1-1", "alias X[a].b", "bound T: X[::2]"}},
        Form{"bounds",
             "def f[T: X[1:2]](): pass\nclass C[T: X[a](b)]: pass\n",
             {"FunctionDef 1-1 f", "ClassDef 2-2 C", "Pass 1-1", "bound T: X[1:2]", "Pass 2-2",
              "bound T: X[a](b)", "call X[a](b)"}},
        Form{"every_parameter_kind",
             "def f(x: X[a][b] = 1, *args: *tuple[int, ...], k: K[a:b], **kw: K[a:b]) -> X[::2]: "
             "pass\n",
             {"FunctionDef 1-1 f", "returns X[::2]", "Pass 1-1", "arg x: X[a][b]",
              "arg args: *tuple[int, ...]", "arg k: K[a:b]", "arg kw: K[a:b]"}},
        Form{"starred_annotation_with_operators",
             "def f(*args: *X.y * z, **k: K) -> R[1:2]: pass\n",
             {"FunctionDef 1-1 f", "returns R[1:2]", "Pass 1-1", "arg args: *X.y * z", "arg k: K"}},
        Form{"starred_annotation_of_attributes",
             "def f(*args: *a.b.c): pass\ndef g(*args: *a.b[1:2]): pass\n",
             {"FunctionDef 1-1 f", "FunctionDef 2-2 g", "Pass 1-1", "Pass 2-2", "arg args: *a.b.c",
              "arg args: *a.b[1:2]"}},
        Form{"walrus_of_a_conditional",
             "a: X[y := a if b else c]\nf(x := a if b else c)\ntype A = X[y := a if b else c]\n",
             {"AnnAssign 1-1", "annotation X[(y := (a if b else c))]", "Expr 2-2", "TypeAlias 3-3",
              "alias X[(y := (a if b else c))]", "call f((x := (a if b else c)))"}},
        Form{"soft_keywords_subscripted_in_annotations",
             "a: match[a][b]\nb: X[case[a][b], 1:2]\ndef f(x: match[1:2]) -> case[a](b): pass\n",
             {"AnnAssign 1-1", "annotation match[a][b]", "AnnAssign 2-2",
              "annotation X[case[a][b], 1:2]", "FunctionDef 3-3 f", "returns case[a](b)",
              "Pass 3-3", "call case[a](b)", "arg x: match[1:2]"}},
        Form{"annotation_over_lines",
             "def f(\n    t: Tensor[\n        \"batch\":...,\n        float,\n    ],\n) -> "
             "X[a][b]:\n    return t\n",
             {"FunctionDef 1-7 f", "returns X[a][b]", "Return 7-7",
              "arg t: Tensor['batch':..., float]"}},
        Form{"attribute_base",
             "x: m.X[1:2]\ny: m.X[a][b]\n",
             {"AnnAssign 1-1", "annotation m.X[1:2]", "AnnAssign 2-2", "annotation m.X[a][b]"}},
        Form{"subscripts_elsewhere_in_the_file",
             "a: x[1:2]\nprint[0] = d[1:2]\nmatch x[0]:\n    case _:\n        del y[0]\nz = "
             "x[0][1](2).w[3]\n",
             {"AnnAssign 1-1", "annotation x[1:2]", "Assign 2-2", "target print[0]", "Match 3-5",
              "Assign 6-6", "target z", "Delete 5-5", "call x[0][1](2)"}},
        Form{"starred_tuple_target", "a, *(b, c) = d\n", {"Assign 1-1", "target (a, *(b, c))"}},
        Form{"starred_target_first", "*(b), a = d\n", {"Assign 1-1", "target (*b, a)"}},
        Form{"starred_target_in_list", "[a, *(b)] = d\n", {"Assign 1-1", "target [a, *b]"}},
        Form{"starred_target_of_for",
             "for a, *[b] in d:\n    pass\n",
             {"For 1-2", "target (a, *[b])", "Pass 2-2"}},
        Form{
            "starred_targets_of_async_for_and_comprehensions",
            "async def f():\n    async for a, *[b] in d:\n        pass\n    return [x async for a, "
            "*(b, c) in d]\n\ny = [x for *(a), b in d]\n",
            {"AsyncFunctionDef 1-4 f", "Assign 6-6", "target y", "AsyncFor 2-3", "target (a, *[b])",
             "Return 4-4", "Pass 3-3", "target (*a, b)", "target (a, *(b, c))"}},
        Form{"starred_target_indented",
             "def f():\n    if x:\n        *(a), b = c\n    return a\n",
             {"FunctionDef 1-4 f", "If 2-3", "Return 4-4", "Assign 3-3", "target (*a, b)"}},
        Form{"starred_target_after_colon",
             "if x: *(a), b = c\n",
             {"If 1-1", "Assign 1-1", "target (*a, b)"}},
        Form{"starred_target_chained",
             "*(a), b = *(c), d = e\n",
             {"Assign 1-1", "target (*a, b)", "target (*c, d)"}},
        Form{"starred_arguments_beside_another_form",
             "a: x[1:2]\nf(k=1, *(b))\nclass C(*(bases)): pass\n",
             {"AnnAssign 1-1", "annotation x[1:2]", "Expr 2-2", "ClassDef 3-3 C", "call f(*b, k=1)",
              "Pass 3-3"}}));

}  // namespace
