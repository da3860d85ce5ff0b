/*
 * Pins down the chunk format's text rules through table-driven gtest cases. The rules covered are
 * how source text splits into lines, how numbered lines join into a chunk's content, how a chunk's
 * hash id ignores whitespace, and how the token estimate comes from code points. Each table pairs
 * an input with its expected result. A failing expectation prints the input, so the failing row
 * can be found.
 */
#include "coding/chunking/chunk_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nurvex::coding::chunking {
namespace {

// Expected hash id for text with nothing left once whitespace is dropped. Both the empty string
// and a whitespace-only string must map to it below.
const std::string EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Only \n, \r and \r\n end a line, and a single trailing break adds no empty line. So "a\n" gives
// one line, while "\r\r\n" gives two empty ones: the lone \r ends the first, then the \r\n pair
// ends the second. Likewise "a\n\r" ends "a" at \n and an empty line at \r.
TEST(SplitSourceLines, OnlyLfCrAndCrLfEndALine) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // The last row checks that vertical tab, form feed, \x1c and the multi-byte sequences stay
  // inside one line. The "  x  " row shows spaces around text are kept.
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\rc\n", {"a", "b", "c"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\r\r\n", {"", ""}},
      {"a\n\r", {"a", ""}},
      {"  x  \n", {"  x  "}},
      {"a\vb\fc\x1c"
       "d\xc2\x85"
       "e\xe2\x80\xa8"
       "f",
       {"a\vb\fc\x1c"
        "d\xc2\x85"
        "e\xe2\x80\xa8"
        "f"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_source_lines(c.text), c.lines) << c.text;
}

// An empty list gives an empty string, not a bare prefix. An empty line still gets its "line:N "
// prefix, so its trailing space shows up as a double space before the next piece. Indentation and
// trailing spaces inside a line are kept untouched.
TEST(NumberedContent, PiecesJoinedByOneBlank) {
  EXPECT_EQ(numbered_content({}, 1), "");
  EXPECT_EQ(numbered_content({"a", "", "b"}, 7), "line:7 a line:8  line:9 b");
  EXPECT_EQ(numbered_content({"    return x  "}, 12), "line:12     return x  ");
  EXPECT_EQ(numbered_content({""}, 1), "line:1 ");
}

// Runs of whitespace are collapsed to one separator and dropped at both ends before hashing. CR
// LF, tabs, blank lines and the Unicode spaces listed all count as whitespace. Whitespace where
// the other text has none still changes the id, as "x = 1" and "x=1" differ. The last two rows
// show that only characters classed as whitespace are folded.
TEST(ChunkHashId, WhitespaceKindAndAmountDoNotCount) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"def f():\n    return 1", "def f():\r\n\treturn   1\n\n", true},
      {"def f():\n    return 1", "  def f(): return 1", true},
      {"a\xe3\x80\x80"
       "b",
       "a b", true},  // U+3000 ideographic space
      {"a\x1f"
       "b\xc2\xa0"
       "c",
       "a b c", true},  // U+001F and no-break space
      {"a\xe2\x80\xa8\xe2\x80\xa9"
       "b",
       "a b", true},  // line and paragraph separators
      {"x = 1", "x=1", false},
      {"x = 1", "x = 2", false},
      {"a\xe2\x80\x8b"
       "b",
       "ab", false},  // zero-width space is not whitespace
      {"a\xe1\xa0\x8e"
       "b",
       "a b", false},  // neither is U+180E
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunk_hash_id(c.a) == chunk_hash_id(c.b), c.same) << c.a << " | " << c.b;
  }
  EXPECT_EQ(chunk_hash_id(""), EMPTY_SHA);
  EXPECT_EQ(chunk_hash_id(" \n\t\r\n"), EMPTY_SHA);
  // sha256("x = 1")
  EXPECT_EQ(chunk_hash_id("\n  x   =\t1 \n"),
            "8ff436def1451285599a1b1ad70800493b8dcafde2912e1a38345633054e4c26");
}

// The estimate is the number of UTF-8 code points divided by four, with the remainder dropped.
// Bytes do not count: the last row has 16 bytes but 10 code points, giving 2 rather than 4.
TEST(ChunkTokenCount, QuarterOfCodePointsTruncated) {
  struct Case {
    std::string numbered;
    std::int64_t tokens;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"line:1", 1},                                       // 6 -> 1.5
      {"line:1 ", 1},                                      // 7 -> 1.75
      {"line:1 a", 2},                                     // 8
      {"line:1 abc", 2},                                   // 10 -> 2.5
      {"line:1 abcd", 2},                                  // 11 -> 2.75
      {"line:1 abcde", 3},                                 // 12
      {"line:1 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 2},  // 10 code points, 16 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_token_count(c.numbered), c.tokens) << c.numbered;
}

}  // namespace
}  // namespace nurvex::coding::chunking
