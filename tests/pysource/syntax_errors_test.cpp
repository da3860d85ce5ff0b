// Which texts the parser accepts: exactly those CPython 3.12 accepts.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/errors.hpp"
#include "pysource/parser.hpp"

using nurvex::pysource::parse;

namespace {

// source is passed to parse whole; an entry needing a NUL byte builds it with an explicit length,
// as nul_byte does, since construction from a bare literal stops at the NUL.
struct Case {
  const char* name;
  std::string source;
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Rejected : public ::testing::TestWithParam<Case> {};

// Any SyntaxError passes, whatever its message or position; EXPECT_THROW also fails when parse
// throws another type or returns normally.
TEST_P(Rejected, RaisesSyntaxError) { EXPECT_THROW(parse(GetParam().source), nurvex::SyntaxError); }

// Wraps inner in n opens and n closes: nested("(", "1", ")", 3) gives "(((1)))". An empty close
// makes a prefix chain, so nested("not ", "1", "", 2) gives "not not 1".
std::string nested(const std::string& open, const std::string& inner, const std::string& close, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += open;
  out += inner;
  for (int i = 0; i < n; ++i) out += close;
  return out;
}

// Groups follow the kind of error. Several sit just past a bound whose other side is in
// CPythonAccepts below: 201 brackets against 200, f-strings 150 deep against 149, and fields four
// deep in format specs against three.
INSTANTIATE_TEST_SUITE_P(
    CPythonRejects, Rejected,
    ::testing::Values(
        // Indentation and tabs.
        Case{"unexpected_indent", "x = 1\n    y = 2\n"},
        Case{"unexpected_indent_on_first_line", "    x = 1\n"},
        Case{"unindent_matches_no_level", "if x:\n        a\n    b\n"},
        Case{"tab_then_spaces_same_column", "if x:\n\ta\n        b\n"},
        Case{"spaces_then_tab_same_column", "if x:\n        a\n\tb\n"},
        Case{"tabs_fewer_than_spaces", "if x:\n        a\n\t\tb\n"},
        Case{"dedent_mismatch_in_class", "class A:\n  def f(self): pass\n def g(self): pass\n"},
        Case{"too_many_indentation_levels",
             [] {
               std::string s;
               // The i-th if is indented i spaces, i from 0 to 100, and pass sits at 101 spaces,
               // so the innermost body is 101 indentation levels in.
               for (int i = 0; i < 101; ++i) s += std::string(static_cast<std::size_t>(i), ' ') + "if x:\n";
               return s + std::string(101, ' ') + "pass\n";
             }()},
        // Empty bodies.
        Case{"empty_if_body", "if x:\ny = 1\n"},
        Case{"empty_def_at_end", "def f():\n"},
        Case{"body_only_comment", "class C:\n# c\n"},
        Case{"try_without_handlers", "try:\n    pass\n"},
        // Bytes that are not source text.
        Case{"nul_byte", std::string("x = 1\0\n", 7)},
        Case{"invalid_utf8", "x = '\xff'\n"},
        // Too deep.
        Case{"too_many_brackets", "x = " + nested("(", "1", ")", 201)},
        Case{"too_deep_unary_chain", "x = " + nested("not ", "1", "", 100000)},
        Case{"too_deep_fstring_nesting", "x = " + nested("f'{", "1", "}'", 150) + "\n"},
        Case{"fields_nested_four_deep_in_format_specs", "f'{a:{b:{c:{d}}}}'\n"},
        // Python 2.
        Case{"print_statement", "print 'x'\n"},
        Case{"print_name", "print x\n"},
        Case{"exec_statement", "exec 'x'\n"},
        Case{"exec_in", "exec code in d\n"},
        Case{"old_except", "try:\n  pass\nexcept E, e:\n  pass\n"},
        Case{"old_raise", "raise E, v\n"},
        Case{"long_suffix", "x = 10L\n"},
        Case{"octal_without_o", "x = 0777\n"},
        Case{"diamond_operator", "if a <> b: pass\n"},
        Case{"tuple_parameter", "def f((a, b)): pass\n"},
        Case{"ur_prefix", "x = ur'x'\n"},
        // Targets.
        Case{"delete_literal", "del 1\n"},
        Case{"delete_call", "del f()\n"},
        Case{"assign_to_literal", "1 = x\n"},
        Case{"assign_to_call", "f() = 1\n"},
        Case{"assign_to_none", "None = 1\n"},
        Case{"augmented_tuple", "a, b += 1\n"},
        Case{"annotated_tuple", "a, b: int\n"},
        Case{"for_literal_target", "for 1 in x: pass\n"},
        Case{"with_literal_target", "with a as 1: pass\n"},
        // Calls and parameters.
        Case{"positional_after_keyword", "f(a=1, 2)\n"},
        Case{"positional_after_double_star", "f(**k, a)\n"},
        Case{"star_after_double_star", "f(**k, *a)\n"},
        Case{"unparenthesized_generator", "f(x for x in y, 1)\n"},
        Case{"default_then_plain", "def f(a=1, b): pass\n"},
        Case{"bare_star_alone", "def f(*): pass\n"},
        Case{"after_double_star", "def f(**k, a): pass\n"},
        Case{"slash_first", "def f(/, a): pass\n"},
        Case{"lambda_default_then_plain", "lambda a=1, b: 0\n"},
        // Assignment expressions.
        Case{"walrus_statement", "a := 1\n"},
        Case{"walrus_assignment_value", "x = a := 1\n"},
        Case{"walrus_keyword_value", "f(a=b := 1)\n"},
        Case{"walrus_in_lambda", "lambda: x := 1\n"},
        // Lines.
        Case{"break_after_operator", "x = 1 +\n2\n"},
        Case{"break_before_colon", "if x\n: pass\n"},
        Case{"break_after_import", "import\nos\n"},
        Case{"newline_in_short_string", "x = 'abc\ndef'\n"},
        Case{"unterminated_triple_string", "x = '''abc\n"},
        Case{"unclosed_bracket", "x = (1,\n"},
        Case{"continuation_into_end_of_file", "x = 1 \\\n"},
        // Starred expressions where the grammar takes none.
        Case{"starred_in_parentheses", "x = (*a)\n"},
        Case{"starred_condition", "if *a: pass\n"},
        Case{"starred_operand", "x = a ** *b\n"},
        Case{"starred_keyword_value", "f(k=*a)\n"},
        Case{"starred_raise", "raise *E from e\n"},
        // Literals and the rest.
        Case{"double_underscore", "x = 1__0\n"},
        Case{"truncated_hex_escape", "x = '\\x4'\n"},
        Case{"unknown_character_name", "x = '\\N{NO SUCH NAME}'\n"},
        Case{"non_ascii_bytes", "x = b'\xc3\xa9'\n"},
        Case{"bytes_and_str", "x = b'a' 'b'\n"},
        Case{"empty_fstring_field", "f'{}'\n"},
        Case{"bad_conversion", "f'{x!z}'\n"},
        Case{"dotted_from_import_name", "from m import a.b\n"},
        Case{"from_import_trailing_comma", "from x import a,\n"},
        Case{"keyword_as_name", "else = 1\n"},
        Case{"orphan_else", "else:\n  pass\n"},
        Case{"except_and_except_star", "try:\n  pass\nexcept* E:\n  pass\nexcept F:\n  pass\n"},
        Case{"invalid_identifier_char", "x$ = 1\n"},
        Case{"vertical_tab_in_code", "b = 2 \x0b\n"},
        // Beside valid forms that the grammar reads only respelled or with its dedents held back.
        Case{"star_before_conditional", "x = 1, *a if b else c\n"},
        Case{"star_before_not", "x = 1, *not a\n"},
        Case{"star_before_lambda", "x = 1, *lambda: 0\n"},
        Case{"star_without_operand", "x = 1, *\n"},
        Case{"star_in_parameters", "def f(a, *(b)): pass\n"},
        Case{"star_before_parenthesised_comparison", "x = 1, *(a) < b\n"},
        Case{"starred_annotation", "x: *a\n"},
        Case{"starred_parameter_annotation", "def f(x: *a): pass\n"},
        Case{"starred_return_annotation", "def f() -> *a: pass\n"},
        Case{"starred_alias_value", "type A = *a\n"},
        Case{"walrus_as_annotation", "a: y := 1\n"},
        // The same checks on text read respelled (for its first line).
        Case{"respelled_star_after_double_star", "a: x[1:2]\nf(**k, *(a))\n"},
        Case{"respelled_positional_after_keyword", "a: x[1:2]\nf(k=1, (a))\n"},
        Case{"respelled_star_in_parentheses", "a: x[1:2]\nx = (*(a))\n"},
        Case{"respelled_star_deleted", "a: x[1:2]\ndel *(a), b\n"},
        Case{"with_star_and_as_in_parentheses", "with (a as b, *c):\n    pass\n"},
        Case{"with_walrus_then_as", "with (x := a as b, c):\n    pass\n"},
        Case{"with_star_without_parentheses", "with a, *b:\n    pass\n"},
        Case{"with_parenthesised_as_beside_an_item", "with (a as b), c:\n    pass\n"},
        Case{"with_parenthesised_conditional_as_beside_an_item",
             "with (a if b else c as d), e:\n    pass\n"},
        Case{"except_star_without_type", "try:\n    pass\nexcept *:\n    pass\n"},
        Case{"spaced_except_star_and_except",
             "try:\n    pass\nexcept *(E):\n    pass\nexcept F:\n    pass\n"},
        Case{"spaced_except_star_types_unparenthesised",
             "try:\n    pass\nexcept  *  (E), F:\n    pass\n"},
        Case{"operator_at_line_end_outside_brackets", "def f():\n    x = 1 +\ny\n"},
        Case{"unclosed_bracket_over_a_dedent", "def f():\n    x = (a +\nb\n    return x\n"},
        Case{"backslash_line_then_unindented_body", "class P:\n\\\npass\n"},
        Case{"indented_backslash_line_at_top", "x = 1\n  \\\ny = 2\n"},
        Case{"underscore_bound_by_as", "match x:\n    case C(a=1 as _):\n        pass\n"}));

// Accepted cases: each must parse with no exception at all, SyntaxError or any other type.
class Accepted : public ::testing::TestWithParam<Case> {};

// EXPECT_NO_THROW reports the thrown type, so a refusal of valid text shows which kind of error
// fired.
TEST_P(Accepted, Parses) { EXPECT_NO_THROW(parse(GetParam().source)); }

// long_operator_chain uses nested with an empty close to build 2,500 chained additions on one
// line, accepted although too_deep_unary_chain's 100,000 prefix nots are refused; byte_order_mark
// and carriage_returns keep the reader's handling of raw bytes honest.
INSTANTIATE_TEST_SUITE_P(
    CPythonAccepts, Accepted,
    ::testing::Values(
        // 3.12-only syntax.
        Case{"generic_function", "def f[T](x: T) -> T: return x\n"},
        Case{"generic_class", "class C[T: int, *Ts, **P]: pass\n"},
        Case{"type_statement", "type Alias = list[int]\n"},
        Case{"generic_type_statement", "type Pair[T] = tuple[T, T]\n"},
        Case{"nested_same_quote_fstring", "x = f\"{d[\"key\"]}\"\n"},
        Case{"fstring_in_fstring", "x = f'{f'{y}'}'\n"},
        Case{"fstring_eight_deep", "x = " + nested("f'{", "y", "}'", 8) + "\n"},
        Case{"fstring_149_deep", "x = " + nested("f'{", "y", "}'", 149) + "\n"},
        // Fields nest three deep through format specs, counted afresh in a nested f-string.
        Case{"fields_nested_in_format_specs", "f'{a:{b:{c}}}'\nf'{a:{f'{b:{c:{d}}}'}}'\n"},
        Case{"backslash_in_fstring_field", "x = f'{'\\n'.join(y)}'\n"},
        // Valid text the grammar's quirks make easy to refuse.
        Case{"empty_file", ""}, Case{"only_comments", "# a\n\n   # b\n"},
        Case{"byte_order_mark", "\xef\xbb\xbfx = 1\n"},
        Case{"carriage_returns", "if x:\r\n    y = 1\r    z = 2\r"},
        Case{"form_feed_indent", "x = 1\n\x0cy = 2\n"},
        Case{"tabs_consistently", "if x:\n\tif y:\n\t\tpass\n"},
        Case{"continuation_lines", "x = 1 + \\\n    2\nassert x, \\\n  'msg'\n"},
        Case{"comment_after_colon", "if x:  # why\n    # note\n    y\n"},
        Case{"print_chevron_is_shift", "print >>f, x\n"}, Case{"print_call", "print(x, file=f)\n"},
        Case{"type_call_target", "type(x).attr = 1\n"},
        Case{"soft_keywords_as_names", "match = 1\ncase = 2\ntype = 3\n_ = match\n"},
        Case{"match_statement",
             "match p:\n    case [1, *rest] | {'k': v, **kw} if v: pass\n"
             "    case Point(x=0, y=_) as q: pass\n    case -1 | 1+2j | a.b | None: pass\n"},
        Case{"walrus_places", "if (n := 1): pass\nwhile m := f(): pass\n[y := 1, 2]\nf(z := 3)\nx[a := 1]\n"},
        Case{"format_spec_equals", "print(f\"{x:=10}\")\n"}, Case{"fstring_debug", "f'{x = !r:>10}'\n"},
        Case{"star_expressions", "a, *b = c\nx = *a, *b\nf(*a, k=1, *b)\nprint(*a)\n"},
        Case{"starred_parenthesised_lambda", "x = *(lambda: 1),\n"},
        Case{"starred_annotation_of_args", "def f(*args: *tuple[int, ...]): pass\n"},
        Case{"parameters_all_kinds", "def f(a, b=1, /, c=2, *args, d, e=3, **kw) -> int: pass\n"},
        Case{"lambda_all_kinds", "lambda x, /, y=1, *a, z, **k: 0\n"},
        Case{"parenthesized_with", "with (a as b, c as d,): pass\n"},
        Case{"parenthesized_with_item_over_lines", "with (\n    manager() as x\n):\n    pass\n"},
        Case{"fields_in_triple_quoted_fstring", "x = f\"\"\"\n  {a}\n  {b!r}\n\"\"\"\n"},
        Case{"walrus_decorator", "@d := null\ndef f(): pass\n"},
        Case{"except_star", "try:\n  pass\nexcept* (A, B) as e:\n  pass\n"},
        Case{"decorator_expressions", "@x.y[1](2)\n@(lambda f: f)\ndef f(): pass\n"},
        Case{"nested_brackets_at_limit", "x = " + nested("(", "1", ")", 200)},
        Case{"long_operator_chain", "x = " + nested("a + ", "1", "", 2500) + "\n"},
        Case{"numbers", "x = [0, 00, 0_0, 0xdead_BEEF, 0o17, 0b1, 1_000.5, .5, 5., 1e-5, 1J, 0j, 1e309]\n"},
        Case{"string_prefixes", "x = [r'\\d', b'a', rb'\\x', Rb'y', u'z', f'{1}', fr'{2}\\n', BR'q']\n"},
        Case{"character_names", "x = '\\N{EM DASH}\\N{LATIN SMALL LETTER A}'\n"},
        Case{"semicolons", "if x:\n  a = 1; b = 2;\n"}, Case{"trailing_comma_tuple", "f(a),\nx = 1,\n"},
        Case{"global_and_nonlocal", "def f():\n  global a, b\n  def g():\n    nonlocal c\n"}));

// Characters that the grammar takes for blanks but CPython refuses between tokens; in strings
// and comments they are text.
TEST(StrayCharacters, AreRefusedBetweenTokensOnly) {
  // message is compared exactly; line and column are SyntaxError's position, with the column
  // 1-based and naming the stray character itself.
  struct Stray {
    std::string source;
    const char* message;
    int line;
    int column;
  };
  const Stray strays[] = {
      {"x = 1 \xe2\x80\x8b+ 2\n", "invalid non-printable character U+200B", 1, 7},
      {"x\xe2\x81\xa0 = 1\n", "invalid non-printable character U+2060", 1, 2},
      {"y = 1\n\xef\xbb\xbf\n", "invalid non-printable character U+FEFF", 2, 1},
      {"def f():\n    x = (1,\x0b 2)\n", "invalid non-printable character U+000B", 2, 12},
      {"x = f'{1\xe2\x80\x8b}'\n", "invalid non-printable character U+200B", 1, 9},
  };
  // SCOPED_TRACE attaches the source to any failure in this iteration, so a failing case can be
  // told apart from the others.
  for (const Stray& stray : strays) {
    SCOPED_TRACE(stray.source);
    try {
      parse(stray.source);
      // ADD_FAILURE rather than FAIL, so the loop goes on to the remaining cases after one parses.
      ADD_FAILURE() << "parsed";
    } catch (const nurvex::SyntaxError& e) {
      EXPECT_STREQ(e.what(), stray.message);
      EXPECT_EQ(e.line(), stray.line);
      EXPECT_EQ(e.column(), stray.column);
    }
  }
  // The same characters inside a string, a comment and an f-string's format spec are text and must
  // be accepted; with the loop above this pins the check to the space between tokens.
  EXPECT_NO_THROW(parse("x = '\xe2\x80\x8b\x0b\xef\xbb\xbf'  # \xe2\x81\xa0\x0b\nf'{x:\xe2\x80\x8b}'\n"));
}

// Junk must end in a syntax error within the parser's budget of work, not hang.
TEST(RandomText, ThreeMegabytesGiveASyntaxError) {
  // A fixed seed gives the same text on each run: 3 MiB of printable ASCII, codes 32 to 126, with
  // a newline in place of about one character in 40.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> byte(32, 126);
  std::string text;
  text.reserve(3 * 1024 * 1024);
  while (text.size() < 3 * 1024 * 1024) {
    text.push_back(random() % 40 == 0 ? '\n' : static_cast<char>(byte(random)));
  }
  // Only the exception type is checked; the point is that parse returns at all, since an endless
  // parse would hang the test run.
  EXPECT_THROW(parse(text), nurvex::SyntaxError);
}

TEST(SyntaxErrorPosition, NamesTheLine) {
  try {
    // The third line is indented with no block opened before it; only the reported line is
    // checked, not the message or column.
    parse("x = 1\ny = 2\n    z = 3\n");
    FAIL() << "no syntax error";
  } catch (const nurvex::SyntaxError& e) {
    EXPECT_EQ(e.line(), 3);
  }
}

}  // namespace
