// The statement walk of the Python chunker: which chunks a file gives, their kinds, names,
// line ranges and order, the block rules and the whole-file fallback.
#include "coding/chunking/python_chunker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coding/chunking/chunk_format.hpp"
#include "common/json.hpp"
#include "common/python.hpp"

namespace nurvex::coding::chunking {
namespace {

using common::Json;

std::vector<Json> chunk(std::string_view source, std::string_view path = "pkg/mod.py") {
  std::vector<Json> dicts;
  for (const auto& chunk : PythonChunker().chunk_file(source, path))
    dicts.push_back(chunk.to_dict());
  return dicts;
}

// "type name start..end" of every chunk, in order.
std::vector<std::string> outline(std::string_view source) {
  std::vector<std::string> rows;
  for (const Json& c : chunk(source)) {
    rows.push_back(common::get_string(c, "type") + " " + common::get_string(c, "name") + " " +
                   std::to_string(c.at("start_line").get<int>()) + ".." +
                   std::to_string(c.at("end_line").get<int>()));
  }
  return rows;
}

std::string repeat_lines(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\n";
  return text;
}

struct OutlineCase {
  const char* label;
  std::string source;
  std::vector<std::string> expected;
};

class Outline : public testing::TestWithParam<OutlineCase> {};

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

TEST(PythonChunker, OneLineFunctionAndItsBodyBlockShareContentAndHash) {
  const auto chunks = chunk("def f(): return 1\n");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].at("content"), chunks[1].at("content"));
  EXPECT_EQ(chunks[0].at("hash_id"), chunks[1].at("hash_id"));
  EXPECT_EQ(chunks[0].at("content"), "line:1 def f(): return 1");
}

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
  const auto keys = [](const Json& c) {
    std::vector<std::string> names;
    for (const auto& [key, value] : c.items()) names.push_back(key);
    return names;
  };
  EXPECT_EQ(keys(chunks[0]), block_keys);
  EXPECT_EQ(keys(chunks[1]), definition_keys);
  EXPECT_EQ(keys(chunks[2]), definition_keys);
  EXPECT_EQ(keys(chunks[3]), block_keys);
  for (const Json& c : chunks) {
    EXPECT_EQ(c.at("language"), "python");
    EXPECT_EQ(c.at("external_imports"), Json::array({"os"}));
  }
  EXPECT_EQ(chunks[1].at("signature"), "");
  EXPECT_EQ(chunks[1].at("parameters"), Json::array());
  EXPECT_EQ(chunks[1].at("return_type"), "");
}

TEST(PythonChunker, ContentAndHashComeFromTheChunkLines) {
  const auto chunks = chunk("x = 1\n\ndef f(a):\n\n    return a\n");
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[1].at("content"), "line:3 def f(a): line:4  line:5     return a");
  EXPECT_EQ(chunks[1].at("hash_id"), chunk_hash_id("def f(a):\n\n    return a"));
  EXPECT_EQ(chunks[1].at("token_count"),
            chunk_token_count(chunks[1].at("content").get<std::string>()));
  EXPECT_EQ(chunks[2].at("content"), "line:5     return a");
}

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

struct FallbackCase {
  const char* label;
  std::string source;
  std::string path;
  std::string name;
  int end_line;
};

class Fallback : public testing::TestWithParam<FallbackCase> {};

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
  EXPECT_EQ(c.at("hash_id"), chunk_hash_id(param.source));
  EXPECT_FALSE(c.contains("calls"));
  EXPECT_FALSE(c.contains("external_imports"));
}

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

TEST(PythonChunker, GetChunkerGivesThePythonChunker) {
  const auto chunker = ChunkingEngine::get_chunker("python");
  EXPECT_NE(dynamic_cast<PythonChunker*>(chunker.get()), nullptr);
  const auto chunks = chunker->chunk_file("def f():\n    return 1\n", "m.py");
  EXPECT_EQ(chunks.size(), 2u);
}

}  // namespace
}  // namespace nurvex::coding::chunking
