/*
 * Checks that Regex behaves like Python's re module on UTF-8 text. It covers Unicode \s, \w, \d
 * and \b, Python 3.7's handling of empty matches, the flags, search, match and fullmatch
 * anchoring, replace and split, and the errors raised. It also runs a very long subject and shares
 * one compiled instance across threads. Most expectations are the results Python gives for the
 * same pattern and subject, and match positions are byte offsets into the UTF-8 subject.
 */
#include "common/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "common/text.hpp"

namespace nurvex::common {
namespace {

using Strings = std::vector<std::string>;

// Each row: pattern, subject, Python's re.findall result (patterns with at most one group).
struct FindAllCase {
  std::string pattern;
  std::string subject;
  Strings expected;
  // Defaults to Regex::None, so most rows give only three fields.
  unsigned flags = Regex::None;
};

// Empty matches follow Python 3.7. The empty pattern on "ab" matches at 0, 1 and 2, giving three
// "". In "\w*" on "ab c" an empty match is still taken at 2, where "ab" ended, and again at the
// end. The emoji is not a word character, so it splits "a" from "b". With Multiline, "^" also
// matches after the final newline.
TEST(Regex, FindAllMatchesPython) {
  const std::vector<FindAllCase> cases = {
      // \s is Python's set: U+001C and U+0085 are whitespace, U+180E is not.
      {R"(\s)", "a\x1c" "b\xc2\x85" "c\xe1\xa0\x8e" "d", {"\x1c", "\xc2\x85"}},
      {R"(\S+)", "a\x1c" "b\xc2\x85" "c\xe1\xa0\x8e" "d", {"a", "b", "c\xe1\xa0\x8e" "d"}},
      {R"([\s,]+)", "a, b\x1c,c", {", ", "\x1c,"}},
      {R"([^\S\n]+)", "a \n\tb", {" ", "\t"}},
      {R"([\S]+)", "ab cd", {"ab", "cd"}},
      {R"(\\s)", R"(a\sb)", {R"(\s)"}},  // an escaped backslash followed by "s"
      {R"([]\s]+)", "a] b", {"] "}},   // "]" first in a class is a member
      // \w and \d on Unicode: letters, Nd, Nl, No and "_"; \d is Nd only.
      {R"(\w+)", "h\xc3\xa9llo w\xc3\xb6rld_1 \xd9\xa3\xd9\xa4 \xe2\x85\xab x\xc2\xb2",
       {"h\xc3\xa9llo", "w\xc3\xb6rld_1", "\xd9\xa3\xd9\xa4", "\xe2\x85\xab", "x\xc2\xb2"}},
      {R"(\d+)", "a\xd9\xa3\xd9\xa4" "b12\xc2\xb2", {"\xd9\xa3\xd9\xa4", "12"}},
      {R"(\b\w)", "\xc3\xa9t\xc3\xa9 \xc3\xa0_b", {"\xc3\xa9", "\xc3\xa0"}},
      // One group: its text, "" when it did not take part.
      {R"(x(\d)?)", "x1 x", {"1", ""}},
      // Empty matches, as Python 3.7+ scans.
      {R"(\w*)", "ab c", {"ab", "", "c", ""}},
      {"", "ab", {"", "", ""}},
      {R"(\w+)", "a\xf0\x9f\x98\x80" "b", {"a", "b"}},
      // Flags.
      {"k", "K\xe2\x84\xaak", {"K", "\xe2\x84\xaa", "k"}, Regex::IgnoreCase},
      {"\xc3\xa9", "\xc3\x89", {"\xc3\x89"}, Regex::IgnoreCase},
      {"stra\xc3\x9f" "e", "STRASSE Stra\xc3\x9f" "e", {"Stra\xc3\x9f" "e"}, Regex::IgnoreCase},
      {R"(^\w)", "a\nb\n", {"a", "b"}, Regex::Multiline},
      {"^", "a\n", {"", ""}, Regex::Multiline},  // also after a final newline, as Python
      {".", "a\nb", {"a", "b"}},
      {".", "a\nb", {"a", "\n", "b"}, Regex::DotAll},
  };
  for (const auto& c : cases) {
    // PrintToString shows control and non-ASCII bytes of a failing subject escaped.
    EXPECT_EQ(Regex(c.pattern, c.flags).find_all(c.subject), c.expected)
        << c.pattern << " on " << testing::PrintToString(c.subject);
  }
}

// Builds one subject holding every code point from 1 up to 0x1FFFF. is_py_space counts how many
// are Python whitespace, and \s must find exactly that many, each one a space. \S, [\S] and a
// class built from PY_SPACE_CLASS must agree with the same count.
TEST(Regex, WhitespaceClassesAgreeWithIsPySpace) {
  // Every code point of the first planes, once: \s must pick exactly Python's whitespace.
  std::string subject;
  std::size_t spaces = 0;
  std::size_t total = 0;
  for (char32_t cp = 1; cp < 0x20000; ++cp) {
    // Surrogates are skipped: they cannot be encoded as UTF-8, and an ill-formed subject makes the
    // regex throw.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    append_utf8(subject, cp);
    ++total;
    spaces += is_py_space(cp);
  }
  const auto found = Regex(R"(\s)").find_all(subject);
  ASSERT_EQ(found.size(), spaces);
  // Each match must be a single code point; at(0) throws on an empty match.
  for (const auto& s : found) EXPECT_TRUE(is_py_space(to_u32(s).at(0))) << s;
  EXPECT_EQ(Regex(R"(\S)").find_all(subject).size(), total - spaces);
  EXPECT_EQ(Regex(R"([\S])").find_all(subject).size(), total - spaces);
  EXPECT_EQ(Regex(std::string("[") + PY_SPACE_CLASS + "]").find_all(subject).size(), spaces);
}

// Each match yields one string per group, with "" for a group that did not take part. In the
// import pattern only one alternative's group is ever filled.
TEST(Regex, FindAllGroupsKeepsEveryGroup) {
  const Regex pairs(R"((\w+)=(\d+)?)");
  EXPECT_EQ(pairs.group_count(), 2u);
  EXPECT_EQ(pairs.find_all_groups("a=1 b= c=3"),
            (std::vector<Strings>{{"a", "1"}, {"b", ""}, {"c", "3"}}));
  const Regex imports(R"((?:line:\d+\s+)?(?:from\s+([\w.]+)\s+import|import\s+([\w.]+)))");
  EXPECT_EQ(imports.find_all_groups("line:3 from a.b import c\nimport os"),
            (std::vector<Strings>{{"a.b", ""}, {"", "os"}}));
  EXPECT_EQ(Regex(R"(\d)").find_all_groups("a1b2"), (std::vector<Strings>{{"1"}, {"2"}}));
  // find_all rejects a pattern with more than one group.
  EXPECT_THROW(pairs.find_all("a=1"), InvalidInputError);
}

TEST(Regex, FindIterGivesPythonsSpans) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& m : Regex(R"(\w*)").find_iter("ab c")) spans.emplace_back(m.begin, m.end);
  EXPECT_EQ(spans, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {2, 2}, {3, 4}, {4, 4}}));
  // An empty pattern advances by whole code points (byte offsets here).
  spans.clear();
  // The three empty matches fall at offsets 0, 2 and 6: before the two-byte sequence, between it
  // and the four-byte one, and at the end.
  for (const auto& m : Regex("").find_iter("\xc3\xa9\xf0\x9f\x98\x80")) spans.emplace_back(m.begin, m.end);
  EXPECT_EQ(spans, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {2, 2}, {6, 6}}));
}

// Group 2 did not take part, so its optional is empty while group(2) still gives "". begin is 6
// because "mail: " is six bytes, and end is 6 + 7 = 13.
TEST(Regex, SearchMatchAndFullmatch) {
  const auto found = Regex(R"((\w+)@(x)?(\w+))").search("mail: me@host");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->group(), "me@host");
  EXPECT_EQ(found->group(1), "me");
  EXPECT_FALSE(found->groups[2].has_value());
  EXPECT_EQ(found->group(2), "");
  EXPECT_EQ(found->begin, 6u);
  EXPECT_EQ(found->end, 13u);

  EXPECT_FALSE(Regex("b").match("ab"));
  EXPECT_TRUE(Regex("a").match("ab"));
  // match anchors only at the start, while fullmatch needs the whole subject, so it backtracks
  // past "a" to the "ab" alternative.
  EXPECT_EQ(Regex("a|ab").fullmatch("ab")->group(), "ab");  // backtracks to a full match
  EXPECT_FALSE(Regex("a").fullmatch("ab"));
  EXPECT_TRUE(Regex("b$").search("ab\n"));     // $ also before a final newline
  EXPECT_FALSE(Regex(R"(b\Z)").search("ab\n"));  // \Z only at the very end, as in Python
  EXPECT_TRUE(Regex(R"(b\Z)").search("ab"));
  EXPECT_TRUE(Regex(R"(\bAPI\b)").contains_match("the API."));
  EXPECT_FALSE(Regex(R"(\bAPI\b)").contains_match("APIs"));
}

TEST(Regex, ReplaceAllAndSplitLikePython) {
  EXPECT_EQ(Regex(R"(\s+)").replace_all(" a \x1c b ", " "), " a b ");
  // Empty matches at 0 and 1, "x" at 2, an empty match at 3 right after it, then one at the end:
  // "-a-b--d-".
  EXPECT_EQ(Regex("x*").replace_all("abxd", "-"), "-a-b--d-");
  EXPECT_EQ(Regex("").replace_all("ab", "-"), "-a-b-");
  // The replacement is literal; neither \1 nor $0 is expanded.
  EXPECT_EQ(Regex(R"(\d)").replace_all("a1", R"(\1$0)"), R"(a\1$0)");  // literal replacement

  EXPECT_EQ(Regex(R"(\s*)").split("a b  c"), (Strings{"", "a", "", "b", "", "c", ""}));
  EXPECT_EQ(Regex("x*").split("axbc"), (Strings{"", "a", "", "b", "c", ""}));
  // A captured group is kept in the result, as "" where the ";" branch matched instead.
  EXPECT_EQ(Regex(R"((,)|;)").split("a,b;c"), (Strings{"a", ",", "b", "", "c"}));
  EXPECT_EQ(Regex(",").split("abc"), (Strings{"abc"}));
}

// Bad patterns, including a non-UTF-8 byte, throw when constructed; an ill-formed subject throws
// when searched.
TEST(Regex, RejectsBadPatternsAndSubjects) {
  for (const std::string pattern : {"(", "[a", "a{2,1}", "\xff"}) {
    EXPECT_THROW(Regex{pattern}, InvalidInputError) << pattern;
  }
  EXPECT_THROW(Regex("a").search("a\xff"), InvalidInputError);
}

// A 1 MiB subject of "ab" repeated 512 Ki times; the repetitions and alternations must match it in
// full without running out of stack.
TEST(Regex, LongSubjectDoesNotExhaustTheStack) {
  std::string subject;
  for (int i = 0; i < 512 * 1024; ++i) subject += "ab";
  EXPECT_TRUE(Regex("(?:a|b)*").fullmatch(subject));
  EXPECT_TRUE(Regex("(a|b)*$").search(subject));
  const auto runs = Regex(R"((?:\w|\s)+)").find_all(subject);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].size(), subject.size());
}

// One const instance is used by four threads at once. Each thread writes only its own counts[t],
// so no lock is needed; 200 rounds of three words gives 600.
TEST(Regex, OneInstanceServesManyThreads) {
  const Regex word(R"(\w+)");
  std::vector<std::thread> threads;
  std::vector<std::size_t> counts(4);
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) counts[t] += word.find_all("one two three").size();
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t count : counts) EXPECT_EQ(count, 600u);
}

}  // namespace
}  // namespace nurvex::common
