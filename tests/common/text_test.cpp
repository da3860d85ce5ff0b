/*
 * Checks the text helpers against Python's string behaviour, covering lossy UTF-8 decoding,
 * code-point conversion and slicing, newline normalization, a streamed decoder, Python's
 * whitespace set, line splitting, root-locale case mapping, character classes, str-like helpers
 * and escaping for terminals. Most tests are tables of cases run in a loop, and each failure
 * prints its input through PrintToString so that non-printing bytes stay visible. The streamed
 * decoder has no table of its own: normalize_newlines applied to decode_utf8_lossy serves as its
 * reference, so those two must be right first.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"

namespace nurvex::common {
namespace {

using Strings = std::vector<std::string>;

TEST(Utf8, LossyDecodingReplacesEachMaximalIllFormedSubsequence) {
  // Expected texts are Python's bytes.decode("utf-8", "replace").
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"abc", "abc"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},  // a byte-order mark is an ordinary character
      {"\xe2\x82", "\xef\xbf\xbd"},        // truncated sequence: one replacement
      {"\xe2\x82x", "\xef\xbf\xbdx"},
      {"\xf0\x90", "\xef\xbf\xbd"},
      {"\xf0\x90\x80", "\xef\xbf\xbd"},
      {"a\xc3", "a\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: three
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"\xff", "\xef\xbf\xbd"},
      {"\xf5\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xe1\x80\xe1\x80\x80", "\xef\xbf\xbd\xe1\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << testing::PrintToString(c.input);
    // Validity follows from the decode: an input counts as valid exactly when lossy decoding
    // leaves it unchanged, so every row that gains a replacement must be judged invalid.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << testing::PrintToString(c.input);
  }
}

TEST(Utf8, CodePointConversionRoundTrips) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀
  EXPECT_EQ(to_u32(text), (std::u32string{U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}));
  EXPECT_EQ(to_utf8(to_u32(text)), text);
  EXPECT_EQ(cp_length(text), 4u);
  std::u32string stepped;
  // next_code_point advances i itself past each sequence; the loop depends on that to end, and it
  // must land exactly on text.size().
  for (std::size_t i = 0; i < text.size();) stepped.push_back(next_code_point(text, i));
  EXPECT_EQ(stepped, to_u32(text));
  // to_u32 decodes lossily as well: an ill-formed byte becomes U+FFFD rather than raising an
  // error.
  EXPECT_EQ(to_u32("x\xff"), (std::u32string{U'x', U'\uFFFD'}));
  std::string out;
  append_utf8(out, 0xD800);  // a lone surrogate cannot be written as UTF-8
  EXPECT_EQ(out, "\xef\xbf\xbd");
}

TEST(Utf8, CodePointSlicingFollowsPython) {
  const std::string text = "h\xc3\xa9llo w\xc3\xb6rld";  // héllo wörld
  struct Case {
    std::optional<long long> start;
    std::optional<long long> stop;
    std::string expected;
  };
  // Indices count code points, not bytes; a negative one counts from the end and anything out of
  // range clamps. With 11 code points, {2, -3} gives stop 11-3=8, so code points 2 to 7 give "llo
  // wö", and {nullopt, -8} stops at 3, giving "hél".
  const std::vector<Case> cases = {
      {-3, std::nullopt, "rld"},
      {1, -1, "\xc3\xa9llo w\xc3\xb6rl"},
      {-100, 2, "h\xc3\xa9"},
      {5, 2, ""},
      {std::nullopt, -8, "h\xc3\xa9l"},
      {3, std::nullopt, "lo w\xc3\xb6rld"},
      {-1, std::nullopt, "d"},
      {0, 100, text},
      {100, std::nullopt, ""},
      {std::nullopt, std::nullopt, text},
      {-5, -2, "w\xc3\xb6r"},
      {-2, -5, ""},
      {2, -3, "llo w\xc3\xb6"},
      {std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), text},
      {std::numeric_limits<long long>::max(), std::numeric_limits<long long>::min(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp_slice(text, c.start, c.stop), c.expected)
        << testing::PrintToString(c.start) << ":" << testing::PrintToString(c.stop);
  }
  // cp_prefix counts code points, so 2 takes "h" plus the two bytes of é, a count past the end
  // returns the whole text, and a four-byte code point counts as one.
  EXPECT_EQ(cp_prefix(text, 2), "h\xc3\xa9");
  EXPECT_EQ(cp_prefix(text, 50), text);
  EXPECT_EQ(cp_prefix("\xf0\x9f\x98\x80x", 1), "\xf0\x9f\x98\x80");
}

TEST(TextLines, NewlinesNormalizeToLf) {
  // A CR LF pair becomes one LF, but a lone CR is a newline of its own, so "c\n\r\rd" becomes c,
  // three LFs, d.
  EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\r\rd"), "a\nb\nc\n\n\nd");
  EXPECT_EQ(normalize_newlines("plain\n"), "plain\n");
}

// Fed in two pieces cut at every position, and byte by byte, the decoder gives what the
// whole input gives at once.
TEST(TextLines, StreamedDecodingMatchesTheWholeText) {
  // Some inputs end in a lone CR or a sequence cut short, so to match the whole-text result the
  // decoder must carry such bytes over between feed calls and settle them in finish.
  const std::string inputs[] = {
      "a\r\nb\rc\n\r\rd\r",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\n",
      "bad \xFF\xC3(b\xE2\x82 \xED\xA0\x80 \xF4\x90\x80\x80 \xC0\xAF",
      "cut at the end \xF0\x9F\x98",
      "\xEF\xBB\xBF" "bom\r",
  };
  // feed appends to out as it goes; finish comes last so that anything still held back is flushed.
  const auto streamed = [](const std::vector<std::string_view>& pieces) {
    SourceTextDecoder decoder;
    std::string out;
    for (const std::string_view piece : pieces) decoder.feed(piece, out);
    decoder.finish(out);
    return out;
  };
  for (const std::string& input : inputs) {
    const std::string whole = normalize_newlines(decode_utf8_lossy(input));
    const std::string_view view(input);
    // The cut runs up to and including size, so an empty first piece and an empty last piece are
    // both fed.
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      EXPECT_EQ(streamed({view.substr(0, cut), view.substr(cut)}), whole)
          << testing::PrintToString(input) << " cut at " << cut;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < input.size(); ++i) bytes.push_back(view.substr(i, 1));
    EXPECT_EQ(streamed(bytes), whole) << testing::PrintToString(input);
  }
}

TEST(Whitespace, IsPythonsSet) {
  const std::u32string spaces = U"\t\n\v\f\r\x1c\x1d\x1e\x1f \u0085\u00a0\u1680\u2000\u2005\u200a"
                                U"\u2028\u2029\u202f\u205f\u3000";
  for (char32_t cp : spaces) EXPECT_TRUE(is_py_space(cp)) << std::hex << unsigned(cp);
  const std::u32string others = U"a\x08\x0e\x1b\u180e\u200b\u2060\ufeff\u00ad";
  for (char32_t cp : others) EXPECT_FALSE(is_py_space(cp)) << std::hex << unsigned(cp);
}

TEST(Whitespace, ByteLevelHelpersAgreeWithIsPySpace) {
  // strip and split read whitespace from the UTF-8 bytes; every code point must agree.
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string one;
    append_utf8(one, cp);
    const std::string framed = "a" + one + "b";
    const bool space = is_py_space(cp);
    // ASSERT stops at the first disagreement instead of reporting up to a million failures.
    ASSERT_EQ(strip_whitespace(one).empty(), space) << std::hex << unsigned(cp);
    // The trailing copy is removed only if it is whitespace, and the "b" before it must survive
    // either way.
    ASSERT_EQ(rstrip_whitespace(framed + one).size(), space ? framed.size() : framed.size() + one.size())
        << std::hex << unsigned(cp);
    // A whitespace character between "a" and "b" splits them into two words; any other keeps one.
    ASSERT_EQ(split_whitespace(framed).size(), space ? 2u : 1u) << std::hex << unsigned(cp);
  }
}

TEST(Whitespace, SplitStripAndCollapse) {
  // U+180E is not whitespace; U+001C, U+3000, U+00A0 and U+0085 are.
  const std::string text = " \x1c a\xe1\xa0\x8e" "b\xe3\x80\x80" "c\xc2\xa0 d\xc2\x85";
  // U+180E is not whitespace, so it stays inside the first word.
  EXPECT_EQ(split_whitespace(text), (Strings{"a\xe1\xa0\x8e" "b", "c", "d"}));
  EXPECT_EQ(collapse_whitespace(text), "a\xe1\xa0\x8e" "b c d");
  EXPECT_EQ(strip_whitespace(text), "a\xe1\xa0\x8e" "b\xe3\x80\x80" "c\xc2\xa0 d");
  // lstrip keeps the trailing U+0085, which only rstrip and strip remove.
  EXPECT_EQ(lstrip_whitespace(text), "a\xe1\xa0\x8e" "b\xe3\x80\x80" "c\xc2\xa0 d\xc2\x85");
  EXPECT_EQ(rstrip_whitespace(text), " \x1c a\xe1\xa0\x8e" "b\xe3\x80\x80" "c\xc2\xa0 d");
  EXPECT_EQ(rstrip_whitespace("x\xe2\x80\xa9"), "x");    // U+2029 at the end
  EXPECT_EQ(rstrip_whitespace("\xe2\x80\x8b"), "\xe2\x80\x8b");  // U+200B stays
  // Blank inputs, including one made of U+3000, give empty results from all three helpers.
  for (const std::string blank : {"", " ", "\t\n \xe3\x80\x80"}) {
    EXPECT_TRUE(split_whitespace(blank).empty());
    EXPECT_EQ(collapse_whitespace(blank), "");
    EXPECT_EQ(strip_whitespace(blank), "");
  }
}

TEST(TextLines, SplitlinesUsesPythonsBoundaries) {
  struct Case {
    std::string text;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a\n", {"a"}},
      {"a\r", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\r\n\r\n", {"", ""}},
      {"a\nb\r\nc\rd\ve\ff\x1cg\x1dh\x1ei\xc2\x85j\xe2\x80\xa8k\xe2\x80\xa9l\x1fm",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l\x1fm"}},
  };
  // One terminator at the end adds no empty line, CR LF counts as a single boundary so "\r\n\r\n"
  // gives two empty lines, and \x1f is not a boundary, so it stays inside "l\x1fm".
  for (const auto& c : cases) EXPECT_EQ(splitlines(c.text), c.expected) << testing::PrintToString(c.text);
}

TEST(CaseMapping, FullMappingsInTheRootLocale) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  const std::vector<Case> cases = {
      {"Hello, World", "hello, world", "HELLO, WORLD"},
      {"\xc4\xb0", "i\xcc\x87", "\xc4\xb0"},  // İ becomes i + combining dot
      {"I", "i", "I"},                        // not Turkish dotless ı
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82",
       "\xce\x9f\xce\x94\xce\x9f\xce\xa3"},     // final sigma
      {"\xce\xa3", "\xcf\x83", "\xce\xa3"},   // a lone sigma is not final
      {"\xe2\x84\xaa", "k", "\xe2\x84\xaa"},  // Kelvin sign
      {"stra\xc3\x9f" "e", "stra\xc3\x9f" "e", "STRASSE"},
      {"\xc7\x85", "\xc7\x86", "\xc7\x84"},   // titlecase ǅ
  };
  // Results compare as strings because mapping can change byte length, as ß turning into SS shows.
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
  }
}

TEST(CharacterClasses, FollowPython) {
  struct Case {
    char32_t cp;
    bool alnum, alpha, decimal, upper;
  };
  const std::vector<Case> cases = {
      {U'a', true, true, false, false},
      {U'Z', true, true, false, true},
      {U'7', true, false, true, false},
      {U'_', false, false, false, false},
      {U' ', false, false, false, false},
      {U'\u00e9', true, true, false, false},
      {U'\u2160', true, false, false, true},  // Ⅰ, Nl and uppercase
      {U'\u3007', true, false, false, false},  // 〇, Nl
      {U'\u00b2', true, false, false, false},  // ², No
      {U'\u00bd', true, false, false, false},  // ½, No
      {U'\u0660', true, false, true, false},   // Arabic-Indic zero
      {U'\u0301', false, false, false, false},  // combining accent
      {U'\u00aa', true, true, false, false},    // ª, Lo
      {U'\u01c5', true, true, false, false},    // ǅ, Lt, not upper
      {U'\u24b6', false, false, false, true},   // Ⓐ, So with the uppercase property
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << unsigned(c.cp));
    EXPECT_EQ(is_py_alnum(c.cp), c.alnum);
    // is_py_word is derived from the same row: alnum, or the underscore.
    EXPECT_EQ(is_py_word(c.cp), c.alnum || c.cp == U'_');
    EXPECT_EQ(is_py_alpha(c.cp), c.alpha);
    EXPECT_EQ(is_py_decimal(c.cp), c.decimal);
    EXPECT_EQ(is_py_upper(c.cp), c.upper);
  }
  // decimal_value gives the digit for any decimal digit, whatever its script, and -1 for
  // everything else, including digits that are not decimal.
  EXPECT_EQ(decimal_value(U'7'), 7);
  EXPECT_EQ(decimal_value(U'\u0663'), 3);   // Arabic-Indic three
  EXPECT_EQ(decimal_value(U'\uff19'), 9);   // fullwidth nine
  EXPECT_EQ(decimal_value(U'\u00b2'), -1);  // a digit, but not decimal
  EXPECT_EQ(decimal_value(U'x'), -1);
}

TEST(StringHelpers, BehaveLikePythonsStrMethods) {
  EXPECT_TRUE(contains("abc", ""));
  EXPECT_FALSE(contains("abc", "d"));
  // Empty fields are kept, so "a,,b," has four parts, and an empty input gives one empty string
  // rather than none.
  EXPECT_EQ(split("a,,b,", ","), (Strings{"a", "", "b", ""}));
  EXPECT_EQ(split("", ","), (Strings{""}));
  EXPECT_EQ(split("a::b", "::"), (Strings{"a", "b"}));
  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join({}, ", "), "");
  // Matches are replaced left to right without overlap, so "aaa" holds only one "aa" and becomes
  // "ba".
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("x.y.z", ".", "::"), "x::y::z");
  // An empty separator or search string is refused with InvalidInputError instead of looping or
  // splitting at every position.
  EXPECT_THROW(split("a", ""), InvalidInputError);
  EXPECT_THROW(replace_all("a", "", "b"), InvalidInputError);
}

TEST(StringHelpers, PrintableEscapesWhatATerminalWouldObey) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"src/app.py", "src/app.py"},
      {"caf\xc3\xa9 \xe2\x9c\x93.py", "caf\xc3\xa9 \xe2\x9c\x93.py"},  // other text stays
      {"a\\b \"c\"", "a\\b \"c\""},                                    // backslashes and quotes too
      {"\x1b[2J\nnurvex: fake", "\\x1b[2J\\nnurvex: fake"},
      {"a\tb\rc\x7f\x01", "a\\tb\\rc\\x7f\\x01"},
      {"csi\xc2\x9b"
       "31m \xc2\x85",
       "csi\\u009b31m \\u0085"},  // C1 controls
      // Controls of bidirectional text, which turn what follows them on the line
      {"evil\xe2\x80\xaeyp.txt.py", "evil\\u202eyp.txt.py"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
      // Their neighbours stay: a joiner, a narrow space, a dash, an Arabic semicolon, U+2065, "..."
      {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x80\x93\xd8\x9b\xe2\x81\xa5\xe2\x80\xa6",
       "\xe2\x80\x8d\xe2\x80\xaf\xe2\x80\x93\xd8\x9b\xe2\x81\xa5\xe2\x80\xa6"},
      {"a\xff.py", "a\\xff.py"},  // bytes that are not UTF-8
      {"\xe2\x82x", "\\xe2\\x82x"},
      {std::string("nul\0", 4), "nul\\x00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.input), c.expected) << c.expected;
    // Escapes use only printable ASCII, and backslashes are left as they are, so escaping the
    // output again must change nothing.
    EXPECT_EQ(printable(printable(c.input)), c.expected) << "escaped twice: " << c.expected;
  }
  // in_quotes wraps the escaped form in double quotes, so the newline shows as \n inside them.
  EXPECT_EQ(in_quotes("x\ny"), "\"x\\ny\"");
}

}  // namespace
}  // namespace nurvex::common
