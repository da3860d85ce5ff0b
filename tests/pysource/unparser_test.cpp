// The renderer gives Python's ast.unparse text.
#include <gtest/gtest.h>

#include <string>

#include "pysource/parser.hpp"
#include "pysource/unparser.hpp"

using namespace nurvex::pysource;

namespace {

// The value of the first statement "x = <expression>".
std::string render_value(const std::string& expression) {
  // Wrapping the text in an assignment makes it the value of the first statement, so that value
  // field is the parsed expression. For example, "1_000" is parsed as "x = 1_000\n" and its value
  // renders as "1000".
  Tree tree = parse("x = " + expression + "\n");
  return unparse(*tree.module().get(F::body).at(0)->one(F::value));
}

// Renders only the header of the first statement, which is a def or class, through
// unparse_definition_head. The Headers cases show that decorators come first, each on its own
// line, and that the header ends at its colon without the body.
std::string render_head(const std::string& source) {
  Tree tree = parse(source);
  return unparse_definition_head(*tree.module().get(F::body).at(0));
}

// Input text and its expected rendering, shared by both suites. For Expressions the source is a
// bare expression; for Headers it is a whole definition.
struct Rendering {
  const char* source;
  const char* rendered;
};

// Parameterised fixture whose parameter is one Rendering. PrintTo-less, so gtest names each case
// by its index.
class Expressions : public ::testing::TestWithParam<Rendering> {};

// Compares the renderer's text for the parsed value with the expected string exactly, spacing and
// quoting included.
TEST_P(Expressions, RenderAsPythonDoes) { EXPECT_EQ(render_value(GetParam().source), GetParam().rendered); }

// Worked cases: "1e3" renders "1000.0" while "1e16" renders "1e+16", as Python's float repr
// switches to exponent form at that size. "((((a))))" loses every redundant parenthesis, but "(a
// and b) and c" keeps its pair because the tree holds a BoolOp nested inside another. "True.real"
// gains a space, as "1 .real" already has.
INSTANTIATE_TEST_SUITE_P(
    Renderer, Expressions,
    ::testing::Values(
        // Names and attribute chains as written, calls and subscripts.
        Rendering{"os.path.join", "os.path.join"}, Rendering{"super().__init__", "super().__init__"},
        Rendering{"handlers[kind]", "handlers[kind]"}, Rendering{"obj.method(x)", "obj.method(x)"},
        Rendering{"f( a , * b , k = 1 , ** c )", "f(a, *b, k=1, **c)"},
        Rendering{"x[1:2, ::3, 4,]", "x[1:2, ::3, 4]"}, Rendering{"x[a,]", "x[a,]"},
        Rendering{"x[()]", "x[()]"},
        // Numbers in canonical decimal form.
        Rendering{"0x10", "16"}, Rendering{"1_000", "1000"}, Rendering{"1.50", "1.5"},
        Rendering{"1e3", "1000.0"}, Rendering{"1e16", "1e+16"}, Rendering{"1e-5", "1e-05"},
        Rendering{"0o17", "15"}, Rendering{"0b101", "5"}, Rendering{"2.5j", "2.5j"},
        Rendering{"1e3j", "1000j"}, Rendering{"1e309", "1e309"},
        Rendering{"0xFFFFFFFFFFFFFFFFFFFF", "1208925819614629174706175"}, Rendering{"1 .real", "1 .real"},
        Rendering{"True.real", "True .real"},
        // Strings in repr quoting, implicit concatenation joined.
        Rendering{"\"hi\"", "'hi'"}, Rendering{"'it\\'s'", "\"it's\""},
        Rendering{"'both \\' and \"'", "'both \\' and \"'"}, Rendering{"'a' \"b\"", "'ab'"},
        Rendering{"'\\n\\t\\x00\\x7f'", "'\\n\\t\\x00\\x7f'"},
        Rendering{"'\\u200b\\ud800'", "'\\u200b\\ud800'"}, Rendering{"'é'", "'é'"},
        Rendering{"b'\\x00a\\''", "b\"\\x00a'\""}, Rendering{"rb'\\d'", "b'\\\\d'"},
        Rendering{"u'x'", "u'x'"}, Rendering{"'\\N{EM DASH}'", "'—'"},
        // f-strings.
        Rendering{"f'{x!r:>{w}}'", "f'{x!r:>{w}}'"}, Rendering{"f'a{{b}}c'", "f'a{{b}}c'"},
        Rendering{"f'{x=}'", "f'x={x!r}'"}, Rendering{"f\"{'q'}\"", "f\"{'q'}\""},
        Rendering{"f'{x}' 'lit'", "f'{x}lit'"}, Rendering{"f'\\n{x}'", "f'\\n{x}'"},
        // Parentheses by precedence only.
        Rendering{"(a + b) * c", "(a + b) * c"}, Rendering{"a + (b * c)", "a + b * c"},
        Rendering{"a ** b ** c", "a ** b ** c"}, Rendering{"(a ** b) ** c", "(a ** b) ** c"},
        Rendering{"-a ** b", "-a ** b"}, Rendering{"(-a) ** b", "(-a) ** b"},
        Rendering{"a | b & c ^ d", "a | b & c ^ d"}, Rendering{"a & b ^ c", "a & b ^ c"},
        Rendering{"(a and b) and c", "(a and b) and c"}, Rendering{"a and b or c", "a and b or c"},
        Rendering{"not (a == b)", "not a == b"}, Rendering{"(a < b) < c", "(a < b) < c"},
        Rendering{"(a if b else c) if d else e", "(a if b else c) if d else e"},
        Rendering{"(lambda: 0)()", "(lambda: 0)()"}, Rendering{"((((a))))", "a"},
        Rendering{"(yield)", "(yield)"}, Rendering{"(a := 1)", "(a := 1)"}, Rendering{"1, 2", "(1, 2)"},
        // Displays and comprehensions.
        Rendering{"{'a': 1, **b}", "{'a': 1, **b}"}, Rendering{"(*a, b)", "(*a, b)"},
        Rendering{"(a,)", "(a,)"}, Rendering{"[x for x in y if z]", "[x for x in y if z]"},
        Rendering{"{k: v for k, v in d}", "{k: v for k, v in d}"},
        Rendering{"[x async for x in y]", "[x async for x in y]"},
        Rendering{"lambda a, /, b=1, *c, d, e=2, **f: 0", "lambda a, /, b=1, *c, d, e=2, **f: 0"}));

// Fixture for header rendering; each source must parse to a definition as its first statement.
class Headers : public ::testing::TestWithParam<Rendering> {};

TEST_P(Headers, RenderOnOneLineAfterTheDecorators) {
  EXPECT_EQ(render_head(GetParam().source), GetParam().rendered);
}

// Parameters spread over several lines, with a trailing comma, join onto one line without that
// comma. An annotated default loses the spaces around its "=", as in "b: int=1", while an
// unannotated one such as "c=2" keeps none either.
INSTANTIATE_TEST_SUITE_P(
    Renderer, Headers,
    ::testing::Values(
        Rendering{"def f(a, b: int = 1, *args, **kw) -> str:\n    pass\n",
                  "def f(a, b: int=1, *args, **kw) -> str:"},
        Rendering{"def g(\n    x,\n    y,\n): pass\n", "def g(x, y):"},
        Rendering{"async def g(self, x: int): pass\n", "async def g(self, x: int):"},
        Rendering{"def h(): return 1\n", "def h():"},
        Rendering{"def f(a, b, /, c=2, *args, d, e=3, **kw): pass\n",
                  "def f(a, b, /, c=2, *args, d, e=3, **kw):"},
        Rendering{"def f(*, a): pass\n", "def f(*, a):"},
        Rendering{"@functools.lru_cache(maxsize=2)\n@staticmethod\ndef f(): pass\n",
                  "@functools.lru_cache(maxsize=2)\n@staticmethod\ndef f():"},
        Rendering{"class C(Base, metaclass=Meta):\n    x = 1\n", "class C(Base, metaclass=Meta):"},
        Rendering{"class C: pass\n", "class C:"},
        Rendering{"def f[T: int, *Ts, **P](x: T) -> T: pass\n", "def f[T: int, *Ts, **P](x: T) -> T:"}));

}  // namespace
