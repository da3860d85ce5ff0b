// The statement walk of the Python chunker: which chunks a file gives, their kinds, names,
// line ranges and order, the block rules and the whole-file fallback.
#include "coding/chunking/python_chunker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coding/chunking/chunk_format.hpp"
#include "common/json.hpp"
#include "common/python.hpp"

namespace nurvex::coding::chunking {
namespace {

using common::Json;

// Runs a fresh PythonChunker over the source and turns each chunk into its dictionary, which is
// the form every assertion below compares. The path matters only where the test checks it, such as
// the fallback name; otherwise the default "pkg/mod.py" is used.
std::vector<Json> chunk(std::string_view source, std::string_view path = "pkg/mod.py") {
  std::vector<Json> dicts;
  for (const auto& chunk : PythonChunker().chunk_file(source, path))
    dicts.push_back(chunk.to_dict());
  return dicts;
}

// "type name start..end" of every chunk, in order.
std::vector<std::string> outline(std::string_view source) {
  // Each row is "type name start..end", for example "function f 3..4". The line numbers are read
  // as ints, so a chunk whose start_line or end_line is not an integer makes the test throw rather
  // than print a row.
  std::vector<std::string> rows;
  for (const Json& c : chunk(source)) {
    rows.push_back(common::get_string(c, "type") + " " + common::get_string(c, "name") + " " +
                   std::to_string(c.at("start_line").get<int>()) + ".." +
                   std::to_string(c.at("end_line").get<int>()));
  }
  return rows;
}

// Joins count copies of unit with no separator, and a count of zero or less gives an empty string.
// The 1495-call builder chain is built this way, as "a" followed by ".b()" repeated.
std::string repeat(const std::string& unit, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += unit;
  return text;
}

std::string repeat_lines(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\n";
  return text;
}

// One expected outline for one source. The label becomes the test's name through the name
// generator at the end of the instantiation, so it must be unique and use only letters, digits and
// underscores.
struct OutlineCase {
  const char* label;
  std::string source;
  std::vector<std::string> expected;
};

// Value-parameterised fixture with no state of its own; each OutlineCase is one instance of
// ChunksInOrder.
class Outline : public testing::TestWithParam<OutlineCase> {};

// Compares whole vectors, so a missing, extra or reordered chunk fails just as a wrong line range
// does.
TEST_P(Outline, ChunksInOrder) { EXPECT_EQ(outline(GetParam().source), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    PythonChunker, Outline,
    testing::Values(
        OutlineCase{"worked_example",
                    "import os\nimport sys\n\nLIMIT = 10\n\nclass Store:\n    \"\"\"Doc.\"\"\"\n"
                    "    kind = 1\n\n    def load(self):\n        data = 1\n        return data\n\n"
                    "    def save(self):\n        pass\n\nif LIMIT:\n    print(LIMIT)\n",
                    {"mixed block 1..4", "class Store 6..15", "assignment Store.block 7..8",
                     "method Store.load 10..12", "assignment Store.load.block 11..12",
                     "method Store.save 14..15", "block block 17..18"}},
        OutlineCase{
            "module_docstring_only", "\"\"\"Only a docstring.\"\"\"\n", {"block block 1..1"}},
        OutlineCase{
            "blocks_close_at_100_lines",
            repeat_lines("x = 1", 250),
            {"assignment block 1..100", "assignment block 101..200", "assignment block 201..250"}},
        OutlineCase{"one_statement_longer_than_the_limit",
                    "x = [\n" + repeat_lines("    1,", 148) + "]\ny = 2\n",
                    {"assignment block 1..150", "assignment block 151..151"}},
        OutlineCase{"statement_reaching_the_mark_stays_in_its_block",
                    repeat_lines("x = 1", 98) + "y = (\n    1,\n    2)\nz = 3\n",
                    {"assignment block 1..101", "assignment block 102..102"}},
        // Forms the grammar reads only respelled, and nesting as deep as CPython reads it.
        OutlineCase{"subscripts_in_annotations",
                    "a: x[1:2]\n\ndef f(t: Tensor[\"batch\":..., float]) -> X[:, :]:\n"
                    "    return t\n",
                    {"block block 1..1", "function f 3..4", "block f.block 4..4"}},
        OutlineCase{"starred_targets_with_brackets",
                    "a, *(b, c) = d\nfor a, *[b] in d:\n    pass\n\ndef g():\n    *(b), a = d\n"
                    "    return a\n",
                    {"assignment block 1..3", "function g 5..7", "assignment g.block 6..7"}},
        OutlineCase{"builder_chain_of_1495_calls",
                    "def build():\n    return a" + repeat(".b()", 1495) + "\n",
                    {"function build 1..2", "block build.block 2..2"}},
        OutlineCase{"decorators_are_outside_the_chunk",
                    "@first\n@second(1)\ndef f():\n    return 1\n",
                    {"function f 3..4", "block f.block 4..4"}},
        OutlineCase{"decorated_class_starts_at_its_keyword",
                    "@register\nclass C:\n    x = 1\n",
                    {"class C 2..3", "assignment C.block 3..3"}},
        OutlineCase{
            "body_of_only_a_docstring", "def f():\n    \"\"\"Doc.\"\"\"\n", {"function f 1..2"}},
        OutlineCase{"body_of_only_pass", "def f():\n    pass\n", {"function f 1..2"}},
        OutlineCase{"body_of_only_a_bare_call", "def f():\n    g()\n", {"function f 1..2"}},
        OutlineCase{"body_of_only_an_ellipsis", "class P:\n    ...\n", {"class P 1..2"}},
        OutlineCase{"body_of_one_return",
                    "def f():\n    return 1\n",
                    {"function f 1..2", "block f.block 2..2"}},
        OutlineCase{"docstring_and_one_statement",
                    "def f():\n    \"\"\"Doc.\"\"\"\n    x = 1\n",
                    {"function f 1..3", "assignment f.block 2..3"}},
        OutlineCase{
            "one_line_function", "def f(): return 1\n", {"function f 1..1", "block f.block 1..1"}},
        OutlineCase{
            "nested_function_is_a_method_and_nested_class_a_class",
            "def outer():\n    def inner():\n        return 1\n    class Inner:\n        pass\n"
            "    return inner\n",
            {"function outer 1..6", "method outer.inner 2..3", "block outer.inner.block 3..3",
             "class outer.Inner 4..5", "block outer.block 6..6"}},
        OutlineCase{
            "class_in_class",
            "class A:\n    class B:\n        def m(self):\n            return 1\n",
            {"class A 1..4", "class A.B 2..4", "method A.B.m 3..4", "block A.B.m.block 4..4"}},
        OutlineCase{
            "async_definitions",
            "async def f():\n    await g()\n    return 1\nclass C:\n    async def m(self):\n"
            "        return 2\n",
            {"function f 1..3", "block f.block 2..3", "class C 4..6", "method C.m 5..6",
             "block C.m.block 6..6"}},
        OutlineCase{"definition_inside_a_conditional_has_no_chunk",
                    "if True:\n    def f():\n        return 1\nx = 2\n",
                    {"assignment block 1..4"}},
        OutlineCase{"block_before_the_definition_that_closes_it",
                    "a = 1\ndef f():\n    pass\nb = 2\ndef g():\n    pass\n",
                    {"assignment block 1..1", "function f 2..3", "assignment block 4..4",
                     "function g 5..6"}},
        OutlineCase{"comments_inside_a_block_and_gaps_outside",
                    "# head\nx = 1\n# between\n\ny = 2\n\n# before f\ndef f():\n    pass\n",
                    {"assignment block 2..5", "function f 8..9"}},
        OutlineCase{"block_types",
                    "import a\nprint(a)\ndef f():\n    pass\nimport b\nc = b\ndef g():\n    pass\n"
                    "c: int = 1\ndef h():\n    pass\nc += 1\nd = e = 2\n",
                    {"import block 1..2", "function f 3..4", "mixed block 5..6", "function g 7..8",
                     "block block 9..9", "function h 10..11", "assignment block 12..13"}},
        OutlineCase{"type_alias_counts_as_nothing",
                    "type A = int\ndef f():\n    pass\ntype B = str\nC = B\n",
                    {"block block 1..1", "function f 2..3", "assignment block 4..5"}}),
    [](const testing::TestParamInfo<OutlineCase>& info) { return std::string(info.param.label); });

// Valid Python, each form placed between two definitions, is chunked as CPython's ast reads it:
// forms the parser once refused, and their neighbours. The expected chunks are those between
// "before" (lines 1..2) and "after" (the last two lines).
struct ConstructCase {
  // Names the instance through the generator below and is the only text PrintTo shows.
  const char* label;
  std::string source;
  std::vector<std::string> expected;
};

// gtest finds this overload through argument-dependent lookup and prints the label when a case
// fails, instead of a byte dump of the struct.
void PrintTo(const ConstructCase& c, std::ostream* os) { *os << c.label; }

// The fixture holds no state; every case shares the wrapping done in ChunksInOrder.
class BetweenTwoDefinitions : public testing::TestWithParam<ConstructCase> {};

// The case source is wrapped between two one-line-body definitions, so chunks on both sides of it
// are checked too. This shows that the construct neither swallows nor shifts its neighbours.
TEST_P(BetweenTwoDefinitions, ChunksAsCPythonReadsIt) {
  const std::string source =
      "def before():\n    pass\n\n" + GetParam().source + "\n\ndef after():\n    pass\n";
  const int after_line = static_cast<int>(std::count(source.begin(), source.end(), '\n')) - 1;
  // The expected outline is the fixed "before" chunk, then the case's own rows, then "after",
  // whose lines are derived above.
  std::vector<std::string> expected{"function before 1..2"};
  expected.insert(expected.end(), GetParam().expected.begin(), GetParam().expected.end());
  expected.push_back("function after " + std::to_string(after_line) + ".." +
                     std::to_string(after_line + 1));
  // The full outline must match, so a construct that broke the parse would show up here as the
  // single whole-file fallback chunk instead of three or more rows.
  EXPECT_EQ(outline(source), expected);
}

// The continuation cases put the middle of a bracketed expression at column 0 or at odd
// indentation. Since the line is inside brackets, it must not end the enclosing def; that is why f
// still spans 4..7. A backslash line at column 0 after an if body ends the block. Compare this
// with the indented backslash line that keeps the if as one "block" chunk.
INSTANTIATE_TEST_SUITE_P(
    PythonChunker, BetweenTwoDefinitions,
    testing::Values(
        ConstructCase{"with_items_in_parentheses_with_trailing_comma",
                      "with (open(x) as w,):\n    pass",
                      {"block block 4..5"}},
        ConstructCase{"with_two_items_in_parentheses_with_trailing_comma",
                      "with (a as b, c as d,):\n    pass",
                      {"block block 4..5"}},
        ConstructCase{"with_walrus_in_parentheses_enters_one_tuple",
                      "with (x := a, y):\n    pass",
                      {"block block 4..5"}},
        ConstructCase{"with_target_after_a_conditional_expression",
                      "with a if not b else c as d:\n    pass",
                      {"block block 4..5"}},
        ConstructCase{"with_star_in_parentheses_enters_one_tuple",
                      "with (a, *b):\n    pass",
                      {"block block 4..5"}},
        ConstructCase{
            "async_with_items_in_parentheses",
            "async def g():\n    async with (a as b, c as d,):\n        pass\n    return 1",
            {"function g 4..7", "block g.block 5..7"}},
        ConstructCase{"starred_string_in_bare_tuple", "g = 1, *\"ten\"", {"assignment block 4..4"}},
        ConstructCase{"starred_bytes_in_bare_tuple", "g = 1, *b\"ab\"", {"assignment block 4..4"}},
        ConstructCase{
            "starred_f_string_in_bare_tuple", "g = 1, *f\"a{b}\"", {"assignment block 4..4"}},
        ConstructCase{"starred_parenthesised_expression", "g = 1, *(x)", {"assignment block 4..4"}},
        ConstructCase{
            "starred_list_unary_and_none", "g = 1, *[a], *-x, *None", {"assignment block 4..4"}},
        ConstructCase{"stars_only", "g = *\"ab\", *\"cd\"", {"assignment block 4..4"}},
        ConstructCase{"statement_starting_with_a_star", "*\"ab\",", {"block block 4..4"}},
        ConstructCase{"return_of_starred_string",
                      "def r():\n    return 1, *\"ab\"",
                      {"function r 4..5", "block r.block 5..5"}},
        ConstructCase{"yield_of_starred_string",
                      "def r():\n    yield 1, *\"ab\"\n    return",
                      {"function r 4..6", "block r.block 5..6"}},
        ConstructCase{
            "for_over_starred_string", "for x in *\"ab\", 1:\n    pass", {"block block 4..5"}},
        ConstructCase{
            "subscript_with_starred_string", "a[1, *\"ab\"]\na[*\"ab\"]", {"block block 4..5"}},
        ConstructCase{"augmented_and_annotated_assignment_of_stars",
                      "x += 1, *(a)\ny: t = 1, *(a)",
                      {"block block 4..5"}},
        ConstructCase{"star_text_inside_strings_is_left_alone",
                      "x = 1, *\"s, *'t'\"\ny = '''except *(E):'''",
                      {"assignment block 4..5"}},
        ConstructCase{
            "future_import_of_everything", "from __future__ import *", {"import block 4..4"}},
        ConstructCase{"keyword_pattern_with_as",
                      "match x:\n    case C(a=1 as y):\n        pass",
                      {"block block 4..6"}},
        ConstructCase{"keyword_patterns_with_as_around_groups",
                      "match x:\n    case C(a=[1, 2] as y, b=(3 | 4) as z):\n        pass",
                      {"block block 4..6"}},
        ConstructCase{"except_star_with_parenthesised_type",
                      "try:\n    pass\nexcept *(E):\n    pass",
                      {"block block 4..7"}},
        ConstructCase{"except_star_with_parenthesised_types_and_name",
                      "try:\n    pass\nexcept *(E, F) as e:\n    pass",
                      {"block block 4..7"}},
        ConstructCase{
            "except_star_with_blanks_else_finally",
            "try:\n    pass\nexcept  *  E  as  e:\n    pass\nelse:\n    pass\nfinally:\n    pass",
            {"block block 4..11"}},
        ConstructCase{
            "backslash_line_after_class_header", "class P:\n\\\n    pass", {"class P 4..6"}},
        ConstructCase{"indented_backslash_line_after_class_header",
                      "class P:\n    \\\n    pass",
                      {"class P 4..6"}},
        ConstructCase{"backslash_line_after_def_header",
                      "def q():\n\\\n    return 1",
                      {"function q 4..6", "block q.block 6..6"}},
        ConstructCase{"two_backslash_lines_after_if_header",
                      "if x:\n\\\n  \\\n    pass",
                      {"block block 4..7"}},
        ConstructCase{"indented_backslash_line_keeps_the_block",
                      "if x:\n    a = 1\n    \\\nb = 2",
                      {"block block 4..7"}},
        ConstructCase{"backslash_line_at_column_zero_ends_the_block",
                      "if x:\n    a = 1\n\\\nb = 2",
                      {"assignment block 4..7"}},
        ConstructCase{"continuation_after_operator",
                      "def f():\n    x = (a +\nb)\n    return x",
                      {"function f 4..7", "assignment f.block 5..7"}},
        ConstructCase{"continuation_after_dot",
                      "def f():\n    x = (a.\nb)\n    return x",
                      {"function f 4..7", "assignment f.block 5..7"}},
        ConstructCase{"continuation_after_keyword_argument",
                      "def f():\n    x = f(a=\nb)\n    return x",
                      {"function f 4..7", "assignment f.block 5..7"}},
        ConstructCase{"continuation_after_dictionary_colon",
                      "def f():\n    x = {a:\nb}\n    return x",
                      {"function f 4..7", "assignment f.block 5..7"}},
        ConstructCase{"continuation_after_not",
                      "def f():\n    x = (not\nb)\n    return x",
                      {"function f 4..7", "assignment f.block 5..7"}},
        ConstructCase{"continuation_after_lambda",
                      "def f():\n    x = (lambda:\nb)\n    return x",
                      {"function f 4..7", "assignment f.block 5..7"}},
        ConstructCase{"continuation_after_comprehension_in",
                      "def f():\n    x = [i for i in\nb]\n    return x",
                      {"function f 4..7", "assignment f.block 5..7"}},
        ConstructCase{"continuation_after_unary_minus",
                      "def f():\n    x = (-\nb)\n    return x",
                      {"function f 4..7", "assignment f.block 5..7"}},
        ConstructCase{"continuation_after_call_star",
                      "def f():\n    x = f(*\nb)\n    return x",
                      {"function f 4..7", "assignment f.block 5..7"}},
        ConstructCase{"continuation_before_conditional",
                      "def f():\n    x = (a\nif b else c)\n    return x",
                      {"function f 4..7", "assignment f.block 5..7"}},
        ConstructCase{"continuation_in_condition",
                      "def f():\n    if (a and\nb):\n        pass\n    return x",
                      {"function f 4..8", "block f.block 5..8"}},
        ConstructCase{"continuation_in_with_item",
                      "def f():\n    with (a +\nb):\n        pass",
                      {"function f 4..7", "block f.block 5..7"}},
        ConstructCase{"continuation_in_decorator",
                      "def f():\n    @(a +\nb)\n    def g(): pass",
                      {"function f 4..7", "method f.g 7..7"}},
        ConstructCase{"continuation_with_comment_line",
                      "def f():\n    x = (a +\n    # comment\n  b)\n    return x",
                      {"function f 4..8", "assignment f.block 5..8"}},
        ConstructCase{"continuation_lines_at_any_indentation",
                      "class C:\n    def m(self):\n        return [\n1,\n            2,\n    3]\n  "
                      "  def n(self):\n        return (1 +\n2)",
                      {"class C 4..12", "method C.m 5..9", "block C.m.block 6..9",
                       "method C.n 10..12", "block C.n.block 11..12"}}),
    [](const testing::TestParamInfo<ConstructCase>& info) {
      // Uses the label as the instance name, so a failure reads, for example,
      // BetweenTwoDefinitions/with_walrus_in_parentheses_enters_one_tuple.
      return std::string(info.param.label);
    });

// On a one-line def, the function chunk and its body block cover the same single line. Their
// content is therefore the same text, and since the hash comes from the chunk's lines, the hash_id
// is the same as well.
TEST(PythonChunker, OneLineFunctionAndItsBodyBlockShareContentAndHash) {
  const auto chunks = chunk("def f(): return 1\n");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].at("content"), chunks[1].at("content"));
  EXPECT_EQ(chunks[0].at("hash_id"), chunks[1].at("hash_id"));
  // Content prefixes each line with "line:N " and keeps the line's own text unchanged.
  EXPECT_EQ(chunks[0].at("content"), "line:1 def f(): return 1");
}

// Checks the exact key sequence of each chunk kind. Blocks lack signature, parameters and
// return_type, and definitions carry them between token_count and calls.
TEST(PythonChunker, KeysOfEachChunkKind) {
  const auto chunks = chunk("import os\nclass C:\n    def m(self):\n        return os.sep\n");
  ASSERT_EQ(chunks.size(), 4u);
  const std::vector<std::string> block_keys = {
      "hash_id",  "content",  "type",        "name",  "start_line",
      "end_line", "language", "token_count", "calls", "external_imports"};
  const std::vector<std::string> definition_keys = {
      "hash_id",         "content",     "type",      "name",       "start_line",  "end_line",
      "language",        "token_count", "signature", "parameters", "return_type", "calls",
      "external_imports"};
  // Collects keys in the order items() yields them, so this test also fixes the order in which
  // to_dict writes keys.
  const auto keys = [](const Json& c) {
    std::vector<std::string> names;
    for (const auto& [key, value] : c.items()) names.push_back(key);
    return names;
  };
  // Chunks 0 and 3 are blocks, while the class and method in between take the definition keys.
  EXPECT_EQ(keys(chunks[0]), block_keys);
  EXPECT_EQ(keys(chunks[1]), definition_keys);
  EXPECT_EQ(keys(chunks[2]), definition_keys);
  EXPECT_EQ(keys(chunks[3]), block_keys);
  // external_imports lists the file's imports on every chunk, including the method body that only
  // reads os.sep.
  for (const Json& c : chunks) {
    EXPECT_EQ(c.at("language"), "python");
    EXPECT_EQ(c.at("external_imports"), Json::array({"os"}));
  }
  // A class has no signature of its own, yet the keys stay present, holding empty strings and an
  // empty list rather than being dropped.
  EXPECT_EQ(chunks[1].at("signature"), "");
  EXPECT_EQ(chunks[1].at("parameters"), Json::array());
  EXPECT_EQ(chunks[1].at("return_type"), "");
}

TEST(PythonChunker, ContentAndHashComeFromTheChunkLines) {
  const auto chunks = chunk("x = 1\n\ndef f(a):\n\n    return a\n");
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[1].at("content"), "line:3 def f(a): line:4  line:5     return a");
  // The hash comes from the raw lines joined by '\n' without the "line:N" prefixes and without a
  // trailing newline. Content and hash are therefore built separately.
  EXPECT_EQ(chunks[1].at("hash_id"), chunk_hash_id("def f(a):\n\n    return a"));
  // token_count is derived from the prefixed content string, not from the raw lines.
  EXPECT_EQ(chunks[1].at("token_count"),
            chunk_token_count(chunks[1].at("content").get<std::string>()));
  EXPECT_EQ(chunks[2].at("content"), "line:5     return a");
}

// "\r\n" and a lone "\r" must each count as one line break. Comparing whole dumps checks every
// key, including hash_id and content. So neither may keep a '\r' in its lines.
TEST(PythonChunker, LineEndingsDoNotMoveLines) {
  const std::string lf = "x = 1\n\ndef f():\n    return 2\n";
  const std::string crlf = "x = 1\r\n\r\ndef f():\r\n    return 2\r\n";
  const std::string cr = "x = 1\r\rdef f():\r    return 2\r";
  const auto expected = chunk(lf);
  for (const auto& text : {crlf, cr}) {
    const auto chunks = chunk(text);
    ASSERT_EQ(chunks.size(), expected.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].dump(), expected[i].dump());
  }
}

TEST(PythonChunker, FormFeedAndVerticalTabStayInTheirLine) {
  const auto chunks = chunk("x = 1 \f# ff\ny = 2  # v\vt\ndef f():\n    return 3\n");
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].at("content"), "line:1 x = 1 \f# ff line:2 y = 2  # v\vt");
  EXPECT_EQ(chunks[1].at("start_line"), 3);
  EXPECT_EQ(chunks[1].at("content"), "line:3 def f(): line:4     return 3");
}

// name is the expected chunk name, the last path component or "unknown" for an empty path.
// end_line is the file's line count, which is 0 for empty text.
struct FallbackCase {
  const char* label;
  std::string source;
  std::string path;
  std::string name;
  int end_line;
};

class Fallback : public testing::TestWithParam<FallbackCase> {};

// Any source the grammar rejects, or one with no statements, gives a single chunk of type "file"
// in language "text" covering the whole file.
TEST_P(Fallback, GivesTheWholeFileChunk) {
  const auto& param = GetParam();
  const auto chunks = chunk(param.source, param.path);
  ASSERT_EQ(chunks.size(), 1u);
  const Json& c = chunks[0];
  EXPECT_EQ(c.at("type"), "file");
  EXPECT_EQ(c.at("language"), "text");
  EXPECT_EQ(c.at("name"), param.name);
  EXPECT_EQ(c.at("start_line"), 1);
  EXPECT_EQ(c.at("end_line"), param.end_line);
  // Unlike definition chunks, the fallback hashes the source exactly as given, trailing newline
  // included. It also carries no calls or external_imports keys.
  EXPECT_EQ(c.at("hash_id"), chunk_hash_id(param.source));
  EXPECT_FALSE(c.contains("calls"));
  EXPECT_FALSE(c.contains("external_imports"));
}

// Worked numbers: "def f(:\n    pass\n" after the import has three lines, so end_line is 3. The
// 70,000 open parentheses sit on one line, so end_line is 1. A file with only comments and blank
// lines falls back too, because no statement yields a chunk.
INSTANTIATE_TEST_SUITE_P(
    PythonChunker, Fallback,
    testing::Values(
        FallbackCase{"syntax_error", "import os\ndef f(:\n    pass\n", "a/b/broken.py", "broken.py",
                     3},
        FallbackCase{"indentation_error", "def f():\n  x = 1\n    y = 2\n", "x.py", "x.py", 3},
        FallbackCase{"empty_body", "def f():\n\nx = 1\n", "x.py", "x.py", 3},
        FallbackCase{"python2_print", "import os\nprint 'x'\n", "old.py", "old.py", 2},
        FallbackCase{"empty_text", "", "", "unknown", 0},
        FallbackCase{"comments_and_blank_lines_only", "# one\n\n# two\n", "c.py", "c.py", 3},
        // Deep enough to have corrupted the parser runtime's heap.
        FallbackCase{"unclosed_brackets", "x = " + std::string(70'000, '(') + "\n", "deep.py", "deep.py", 1}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.label); });

// Looks the chunker up by language name through the engine. The returned pointer's dynamic type
// must be PythonChunker, not merely any chunker.
TEST(PythonChunker, GetChunkerGivesThePythonChunker) {
  const auto chunker = ChunkingEngine::get_chunker("python");
  EXPECT_NE(dynamic_cast<PythonChunker*>(chunker.get()), nullptr);
  const auto chunks = chunker->chunk_file("def f():\n    return 1\n", "m.py");
  // Two chunks: function f and its body block f.block, as in the body_of_one_return case.
  EXPECT_EQ(chunks.size(), 2u);
}

}  // namespace
}  // namespace nurvex::coding::chunking
