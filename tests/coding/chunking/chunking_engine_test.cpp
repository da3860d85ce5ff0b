/*
 * Tests how a chunker is chosen for a language and what the base engine does when asked to chunk.
 * It also checks how a chunk's dictionary is built from its text and extra details, and how the
 * plain-text chunker turns a whole file into one chunk. Chunks are compared through to_dict() and
 * dump(), so key order is part of each expected result. The text-chunker checks go through
 * only_chunk, which also records a failure unless exactly one chunk came back.
 */
#include "coding/chunking/chunking_engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coding/chunking/chunk_format.hpp"
#include "coding/chunking/detect_language.hpp"
#include "coding/chunking/text_chunker.hpp"
#include "common/errors.hpp"

#include "coding/chunking/python_chunker.hpp"

namespace nurvex::coding::chunking {
namespace {

using common::Json;

const std::string EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Returns the first chunk's dictionary. If no chunk came back, at(0) throws after the size
// mismatch has already been recorded.
Json only_chunk(std::string_view content, std::string_view path) {
  const auto chunks = TextChunker().chunk_file(content, path);
  EXPECT_EQ(chunks.size(), 1u);
  return chunks.at(0).to_dict();
}

// Matching is case-sensitive, so "Python" and "PYTHON" fall back to the text chunker just as
// unknown or empty names do.
TEST(GetChunker, OnlyExactPythonGetsThePythonChunker) {
  for (const std::string language : {"Python", "PYTHON", "other", "", "javascript", "text"}) {
    const auto chunker = ChunkingEngine::get_chunker(language);
    EXPECT_NE(dynamic_cast<TextChunker*>(chunker.get()), nullptr) << language;
  }
  const auto python = ChunkingEngine::get_chunker("python");
  ASSERT_NE(python, nullptr);
  EXPECT_NE(dynamic_cast<PythonChunker*>(python.get()), nullptr);
}

// The base engine has no chunking of its own. It throws NotImplementedError, and the test requires
// that error's what() to be empty.
TEST(ChunkingEngine, BaseChunkFileIsNotImplementedWithoutMessage) {
  const ChunkingEngine engine;
  try {
    engine.chunk_file("x = 1", "a.py");
    FAIL() << "expected NotImplementedError";
  } catch (const NotImplementedError& error) {
    EXPECT_STREQ(error.what(), "");
  }
}

// Comparing dump() text makes key order part of the check. The eight basic keys come first, then
// the extra values in the order they were passed. Content numbers the lines from start_line, while
// the hash is taken over the whitespace-collapsed text without any line prefixes.
TEST(CreateChunk, BasicKeysThenFurtherValuesInOrder) {
  const Json chunk =
      ChunkingEngine::_create_chunk("def f(a):\n    return g(a)\n", "function", "f", 4, 5, "python",
                                    {{"signature", "def f(a):"},
                                     {"parameters", Json::array({{{"name", "a"}}})},
                                     {"return_type", ""},
                                     {"calls", Json::array()},
                                     {"external_imports", Json::array({"os"})}})
          .to_dict();
  const Json expected = {
      {"hash_id", chunk_hash_id("def f(a): return g(a)")},
      {"content", "line:4 def f(a): line:5     return g(a)"},
      {"type", "function"},
      {"name", "f"},
      {"start_line", 4},
      {"end_line", 5},
      {"language", "python"},
      {"token_count", 9},  // 38 code points
      {"signature", "def f(a):"},
      {"parameters", Json::array({{{"name", "a"}}})},
      {"return_type", ""},
      {"calls", Json::array()},
      {"external_imports", Json::array({"os"})},
  };
  EXPECT_EQ(chunk.dump(), expected.dump());
}

// Each of the eight basic keys is reserved. Passing one again among the extra values raises
// InvalidInputError rather than overwriting the basic value.
TEST(CreateChunk, FurtherValueUnderABasicNameFails) {
  for (const std::string key : {"hash_id", "content", "type", "name", "start_line", "end_line",
                                "language", "token_count"}) {
    EXPECT_THROW(
        ChunkingEngine::_create_chunk("x", "block", "block", 1, 1, "python", {{key, "again"}}),
        InvalidInputError)
        << key;
  }
}

// The hash depends on the text alone, but the line prefix grows with the line number. So the same
// one-character text costs an extra token once it sits at a five-digit line.
TEST(CreateChunk, SameTextElsewhereKeepsHashButNotContentOrTokens) {
  const Json at_1 = ChunkingEngine::_create_chunk("x", "block", "b", 1, 1, "python").to_dict();
  const Json at_10000 =
      ChunkingEngine::_create_chunk("x", "block", "b", 10000, 10000, "python").to_dict();
  EXPECT_EQ(at_1["hash_id"], at_10000["hash_id"]);
  EXPECT_EQ(at_1["content"], "line:1 x");
  EXPECT_EQ(at_10000["content"], "line:10000 x");
  EXPECT_EQ(at_1["token_count"], 2);      // 8 code points
  EXPECT_EQ(at_10000["token_count"], 3);  // 12 code points
}

// The text chunker labels the chunk "file" with language "text" whatever the extension, and adds
// no extra keys. It names the chunk after the last path part. The final check shows the path would
// be detected as javascript, yet the chunk's language stays "text".
TEST(TextChunker, WholeFileAsOneChunkOfEightKeys) {
  const Json chunk = only_chunk("const a = 1;\n\nexport default a;\n", "web/src/app.js");
  const Json expected = {
      {"hash_id", chunk_hash_id("const a = 1; export default a;")},
      {"content", "line:1 const a = 1; line:2  line:3 export default a;"},
      {"type", "file"},
      {"name", "app.js"},
      {"start_line", 1},
      {"end_line", 3},
      {"language", "text"},
      {"token_count", 13},  // 52 code points
  };
  EXPECT_EQ(chunk.dump(), expected.dump());
  EXPECT_EQ(detect_language("web/src/app.js"), "javascript");
}

TEST(TextChunker, EmptyAndBlankTexts) {
  const Json empty = only_chunk("", "a.md");
  EXPECT_EQ(empty["start_line"], 1);
  EXPECT_EQ(empty["end_line"], 0);
  EXPECT_EQ(empty["content"], "");
  EXPECT_EQ(empty["token_count"], 0);
  EXPECT_EQ(empty["hash_id"], EMPTY_SHA);

  const Json one_lf = only_chunk("\n", "a.md");
  EXPECT_EQ(one_lf["end_line"], 1);
  EXPECT_EQ(one_lf["content"], "line:1 ");
  EXPECT_EQ(one_lf["hash_id"], EMPTY_SHA);
}

// Lines split on LF, CR and CR LF alike, so both variants give the same four lines as the LF text
// and identical chunks. In the second variant, the trailing CR LF adds no line.
TEST(TextChunker, LineEndStyleDoesNotMatter) {
  const Json lf = only_chunk("a\nb\n\nc", "x.txt");
  for (const std::string text : {"a\r\nb\r\n\r\nc", "a\rb\r\rc\r\n"}) {
    const Json other = only_chunk(text, "x.txt");
    EXPECT_EQ(other.dump(), lf.dump());
  }
}

// Only '/' separates path parts, so a trailing slash gives an empty name and a backslash path
// stays whole. An empty path is named "unknown" instead.
TEST(TextChunker, NameIsTheLastPartOfThePath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "unknown"},
      {"src/app/", ""},
      {"C:\\src\\app.rb", "C:\\src\\app.rb"},
      {"/abs/path/Makefile", "Makefile"},
      {"README.md", "README.md"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(only_chunk("x", path)["name"], name) << path;
}

TEST(TextChunker, NeverSplitsALongFile) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  const Json chunk = only_chunk(text, "big.txt");
  EXPECT_EQ(chunk["end_line"], 5000);
}

}  // namespace
}  // namespace nurvex::coding::chunking
