// What the Python chunker records about a definition: segment, signature, parameters, return
// type, calls and the file's external imports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coding/chunking/python_chunker.hpp"
#include "coding/chunking/python_definition_details.hpp"
#include "common/json.hpp"
#include "pysource/parser.hpp"

namespace nurvex::coding::chunking {
namespace {

using common::Json;
using pysource::F;

// The first top-level statement of a parsed source (the tree must outlive the node).
struct Parsed {
  // Parses at construction. first() needs the module body to hold at least one statement, because
  // at(0) is used to reach it.
  explicit Parsed(std::string_view source) : tree(pysource::parse(source)) {}
  const pysource::Node& first() const { return *tree.module().get(F::body).at(0); }
  pysource::Tree tree;
};

// Serialises calls through to_dict, so expected results can be written as JSON text with a fixed
// key order.
std::string calls_text(const std::vector<ChunkCall>& calls) {
  Json list = Json::array();
  for (const auto& call : calls) list.push_back(call.to_dict());
  return list.dump();
}

std::string parameters_text(const std::vector<ChunkParameter>& parameters) {
  Json list = Json::array();
  for (const auto& parameter : parameters) list.push_back(parameter.to_dict());
  return list.dump();
}

TEST(GetSegment, CutsInclusiveRangesAndStopsAtTheEnd) {
  const std::vector<std::string> lines = {"a", "", "c"};
  EXPECT_EQ(get_segment(lines, 1, 3), "a\n\nc");
  EXPECT_EQ(get_segment(lines, 2, 2), "");
  EXPECT_EQ(get_segment(lines, 3, 3), "c");
  EXPECT_EQ(get_segment(lines, 2, 9), "\nc");
  EXPECT_EQ(get_segment(lines, 3, 2), "");
  EXPECT_EQ(get_segment(lines, 4, 5), "");
  EXPECT_EQ(get_segment({}, 1, 1), "");
}

struct SignatureCase {
  const char* label;
  std::string source;
  std::string signature;
};

class Signature : public testing::TestWithParam<SignatureCase> {};

// A function's signature is its header re-rendered on one line without the colon; defaults lose
// the spaces around '=', and a header spread over lines is joined. A decorated function yields its
// first decorator instead. Classes and other statements give an empty string.
TEST_P(Signature, IsTheFirstRenderedLine) {
  const Parsed parsed(GetParam().source);
  EXPECT_EQ(get_signature(parsed.first()), GetParam().signature);
}

// The last argument names each generated test after its label, so labels must be unique and use
// only characters gtest allows in names.
INSTANTIATE_TEST_SUITE_P(
    PythonChunker, Signature,
    testing::Values(
        SignatureCase{"header", "def f(a, b: int = 1, *args, **kw) -> str:\n    pass\n",
                      "def f(a, b: int=1, *args, **kw) -> str"},
        SignatureCase{"async", "async def g(self, x: int):\n    pass\n",
                      "async def g(self, x: int)"},
        SignatureCase{"one_line", "def h(): return 1\n", "def h()"},
        SignatureCase{"spread_header", "def g(\n    x,\n    y,\n): pass\n", "def g(x, y)"},
        SignatureCase{"decorated",
                      "@functools.lru_cache(maxsize=2)\n@staticmethod\ndef f():\n    pass\n",
                      "@functools.lru_cache(maxsize=2)"},
        SignatureCase{"property", "@property\ndef p(self):\n    return 1\n", "@property"},
        SignatureCase{"class", "class C(Base):\n    pass\n", ""},
        SignatureCase{"other_statement", "x = 1\n", ""}),
    [](const testing::TestParamInfo<SignatureCase>& info) {
      return std::string(info.param.label);
    });

struct ParametersCase {
  const char* label;
  std::string source;
  std::string parameters;  // JSON
  std::string return_type;
};

class Parameters : public testing::TestWithParam<ParametersCase> {};

// Only parameters of the ordinary group are listed: those after any '/' and before '*'. That is
// why every_kind keeps just c, while self and cls stay. Each entry carries its annotation text as
// type when present. The return annotation is rendered as source, or empty when absent.
TEST_P(Parameters, OrdinaryPositionalOnesAndTheReturnType) {
  const Parsed parsed(GetParam().source);
  EXPECT_EQ(parameters_text(get_parameters(parsed.first())), GetParam().parameters);
  EXPECT_EQ(get_return_type(parsed.first()), GetParam().return_type);
}

INSTANTIATE_TEST_SUITE_P(
    PythonChunker, Parameters,
    testing::Values(
        ParametersCase{"every_kind", "def f(a, b, /, c=2, *args, d, e=3, **kw):\n    pass\n",
                       R"j([{"name":"c"}])j", ""},
        ParametersCase{"annotations",
                       "def m(self, x: Optional[int], y) -> Dict[str, int]:\n    pass\n",
                       R"j([{"name":"self"},{"name":"x","type":"Optional[int]"},{"name":"y"}])j",
                       "Dict[str, int]"},
        ParametersCase{"cls_and_string_annotation",
                       "async def m(cls, n: 'Node' = None) -> None:\n    pass\n",
                       R"j([{"name":"cls"},{"name":"n","type":"'Node'"}])j", "None"},
        ParametersCase{"none", "def f():\n    pass\n", "[]", ""},
        ParametersCase{"class", "class C(Base, metaclass=M):\n    def m(self): pass\n", "[]", ""},
        ParametersCase{"other_statement", "x: int = 1\n", "[]", ""}),
    [](const testing::TestParamInfo<ParametersCase>& info) {
      return std::string(info.param.label);
    });

struct CallsCase {
  const char* label;
  std::string source;
  std::string calls;  // JSON
};

class Calls : public testing::TestWithParam<CallsCase> {};

// Calls are gathered level by level, and within a level each node's children are visited in field
// order. So a call directly under a field comes before one nested deeper, and b() precedes a()
// inside the if. Each entry keeps the callee rendered as source, the line where the call starts,
// and the arguments re-rendered. Starred arguments stay, but ** arguments are dropped.
TEST_P(Calls, BreadthFirstInFieldOrder) {
  const Parsed parsed(GetParam().source);
  EXPECT_EQ(calls_text(get_calls(parsed.first())), GetParam().calls);
}

// The decorator row shows a decorator call found before a default, and a default before the body:
// the default sits inside the arguments node and the body call inside its statement. A class
// reaches base() and deco() before meta(), which is wrapped in a keyword. For functions with type
// parameters, bound() comes last because it is nested deeper. A call on a call's result lists the
// outer call first, with the inner call's text in its target. Strings are re-rendered with single
// quotes, and generator arguments gain parentheses.
INSTANTIATE_TEST_SUITE_P(
    PythonChunker, Calls,
    testing::Values(
        CallsCase{
            "deeper_call_comes_later", "def f():\n    if c:\n        a()\n    b()\n",
            R"j([{"target":"b","line":4,"parameters_passed":""},{"target":"a","line":3,"parameters_passed":""}])j"},
        CallsCase{
            "decorator_before_defaults_and_body",
            "@functools.lru_cache(maxsize=2)\n@staticmethod\ndef f(x=make()):\n    return g(x)\n",
            R"j([{"target":"functools.lru_cache","line":1,"parameters_passed":"maxsize=2"},)j"
            R"j({"target":"make","line":3,"parameters_passed":""},)j"
            R"j({"target":"g","line":4,"parameters_passed":"x"}])j"},
        CallsCase{"call_of_a_call_result", "obj.method(x)(y)\n",
                  R"j([{"target":"obj.method(x)","line":1,"parameters_passed":"y"},)j"
                  R"j({"target":"obj.method","line":1,"parameters_passed":"x"}])j"},
        CallsCase{"star_arguments", "f(*args, key=2, **kw)\n",
                  R"j([{"target":"f","line":1,"parameters_passed":"*args, key=2"}])j"},
        CallsCase{"no_arguments", "f()\n", R"j([{"target":"f","line":1,"parameters_passed":""}])j"},
        CallsCase{"strings", "print(\"hi\", end='')\n",
                  R"j([{"target":"print","line":1,"parameters_passed":"'hi', end=''"}])j"},
        CallsCase{"super_init", "super().__init__(**kw)\n",
                  R"j([{"target":"super().__init__","line":1,"parameters_passed":""},)j"
                  R"j({"target":"super","line":1,"parameters_passed":""}])j"},
        CallsCase{
            "subscript_callee_and_generator", "handlers[kind](sum(x for x in y))\n",
            R"j([{"target":"handlers[kind]","line":1,"parameters_passed":"sum((x for x in y))"},)j"
            R"j({"target":"sum","line":1,"parameters_passed":"(x for x in y)"}])j"},
        CallsCase{"call_spread_over_lines", "x = [\n    1,\n    f(\n        2)]\n",
                  R"j([{"target":"f","line":3,"parameters_passed":"2"}])j"},
        CallsCase{"lambdas_comprehensions_and_fstrings",
                  "x = (lambda: a(), [b() for _ in c()], f'{d()}')\n",
                  R"j([{"target":"a","line":1,"parameters_passed":""},)j"
                  R"j({"target":"b","line":1,"parameters_passed":""},)j"
                  R"j({"target":"c","line":1,"parameters_passed":""},)j"
                  R"j({"target":"d","line":1,"parameters_passed":""}])j"},
        CallsCase{"class_bases_keywords_body_decorators",
                  "@deco(1)\nclass C(base(), metaclass=meta()):\n    def m(self):\n        return "
                  "self.save()\n",
                  R"j([{"target":"base","line":2,"parameters_passed":""},)j"
                  R"j({"target":"deco","line":1,"parameters_passed":"1"},)j"
                  R"j({"target":"meta","line":2,"parameters_passed":""},)j"
                  R"j({"target":"self.save","line":4,"parameters_passed":""}])j"},
        CallsCase{"type_parameters_come_after_the_return_annotation",
                  "@dec()\ndef f[T: bound()](x=default()) -> ret():\n    body()\n",
                  R"j([{"target":"dec","line":1,"parameters_passed":""},)j"
                  R"j({"target":"ret","line":2,"parameters_passed":""},)j"
                  R"j({"target":"default","line":2,"parameters_passed":""},)j"
                  R"j({"target":"body","line":3,"parameters_passed":""},)j"
                  R"j({"target":"bound","line":2,"parameters_passed":""}])j"},
        CallsCase{"type_alias_name_type_parameters_value",
                  "type Pair[K: bound()] = [make()]\n",
                  R"j([{"target":"bound","line":1,"parameters_passed":""},)j"
                  R"j({"target":"make","line":1,"parameters_passed":""}])j"},
        CallsCase{"none", "x = 1\n", "[]"}),
    [](const testing::TestParamInfo<CallsCase>& info) { return std::string(info.param.label); });

struct ImportsCase {
  const char* label;
  std::string source;
  std::vector<std::string> imports;
};

class ExternalImports : public testing::TestWithParam<ImportsCase> {};

// Names come from imports anywhere in the module, including inside functions, classes and try
// blocks. Only the first dotted part is kept, aliases are ignored, and relative imports are
// skipped. The result is sorted by code point with repeats removed, so "Zeta" comes before
// "__future__" and "json".
TEST_P(ExternalImports, TopLevelNamesOfAbsoluteImportsSorted) {
  const pysource::Tree tree = pysource::parse(GetParam().source);
  EXPECT_EQ(get_external_imports(tree.module()), GetParam().imports);
}

INSTANTIATE_TEST_SUITE_P(
    PythonChunker, ExternalImports,
    testing::Values(
        ImportsCase{
            "relative_only", "from . import x\nfrom .m import y\nfrom ..pkg import z\n", {}},
        ImportsCase{"nested_and_aliased", "def f():\n    import a.b.c as d\n    return d\n", {"a"}},
        ImportsCase{"sorted_by_code_point_without_repeats",
                    "import json, os.path\nfrom __future__ import annotations\nimport Zeta\n"
                    "try:\n    from os.path import join\nexcept ImportError:\n    import json\n"
                    "class C:\n    import sys\n",
                    {"Zeta", "__future__", "json", "os", "sys"}},
        ImportsCase{"none", "x = 1\n", {}}),
    [](const testing::TestParamInfo<ImportsCase>& info) { return std::string(info.param.label); });

// The details as they land in the chunks of one file.
TEST(PythonChunkerDetails, ClassListsEveryCallAndMethodsTheirOwnAgain) {
  const auto chunks = PythonChunker().chunk_file(
      "from .local import helper\n"
      "class C(Base):\n"
      "    @functools.lru_cache(maxsize=2)\n"
      "    @staticmethod\n"
      "    def m(self, x: Optional[int], y):\n"
      "        return helper(x)\n");
  ASSERT_EQ(chunks.size(), 4u);
  const Json block = chunks[0].to_dict();
  const Json klass = chunks[1].to_dict();
  const Json method = chunks[2].to_dict();
  EXPECT_EQ(block.at("external_imports"), Json::array());
  EXPECT_EQ(klass.at("calls").dump(),
            R"j([{"target":"functools.lru_cache","line":3,"parameters_passed":"maxsize=2"},)j"
            R"j({"target":"helper","line":6,"parameters_passed":"x"}])j");
  EXPECT_EQ(method.at("name"), "C.m");
  EXPECT_EQ(method.at("start_line"), 5);
  EXPECT_EQ(method.at("signature"), "@functools.lru_cache(maxsize=2)");
  EXPECT_EQ(method.at("calls"), klass.at("calls"));
  EXPECT_EQ(method.at("parameters").dump(),
            R"j([{"name":"self"},{"name":"x","type":"Optional[int]"},{"name":"y"}])j");
  const Json body = chunks[3].to_dict();
  EXPECT_EQ(body.at("name"), "C.m.block");
  EXPECT_EQ(body.at("calls").dump(), R"j([{"target":"helper","line":6,"parameters_passed":"x"}])j");
}

TEST(PythonChunkerDetails, BlockJoinsItsStatementsCallsInStatementOrder) {
  const auto chunks = PythonChunker().chunk_file("x = f(g(1))\nh()\n");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].to_dict().at("calls").dump(),
            R"j([{"target":"f","line":1,"parameters_passed":"g(1)"},)j"
            R"j({"target":"g","line":1,"parameters_passed":"1"},)j"
            R"j({"target":"h","line":2,"parameters_passed":""}])j");
}

}  // namespace
}  // namespace nurvex::coding::chunking
