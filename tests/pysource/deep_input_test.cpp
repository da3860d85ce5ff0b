// Texts that corrupted the heap of Debian's tree-sitter runtime before the parse was guarded
// (nodes of 65,535 children or more): each now ends in a syntax error. Beside them, valid text
// nested as deeply as CPython reads it. scripts/test-asan runs this suite under
// AddressSanitizer, which also reports any corruption, and any overflow of a stack, that does
// not crash.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "common/errors.hpp"
#include "pysource/parser.hpp"
#include "pysource/unparser.hpp"

using nurvex::pysource::parse;

namespace {

std::string repeat(const std::string& unit, long count) {
  std::string out;
  out.reserve(unit.size() * static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i) out += unit;
  return out;
}

struct DeepCase {
  const char* name;
  std::string source;
  // The expected message and position; no message: any syntax error.
  const char* message = nullptr;
  int line = 1;
  int column = 0;
};

void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }

class DeepInput : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepInput, RaisesSyntaxError) {
  const DeepCase& c = GetParam();
  try {
    parse(c.source);
    FAIL() << "parsed";
  } catch (const nurvex::SyntaxError& e) {
    if (c.message != nullptr) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.column(), c.column);
    }
  }
}

constexpr const char* BRACKETS = "too many nested parentheses";

// Unclosed brackets, runs of prefix operators and both mixed, at about 70,000 and 1,000,000
// tokens; CPython refuses more than 200 nested brackets with its message at the 201st.
INSTANTIATE_TEST_SUITE_P(
    BracketsAndPrefixOperators, DeepInput,
    ::testing::Values(
        DeepCase{"parentheses_70k", repeat("(", 70'000), BRACKETS, 1, 201},
        DeepCase{"parentheses_1m", repeat("(", 1'000'000), BRACKETS, 1, 201},
        DeepCase{"square_brackets_70k", repeat("[", 70'000), BRACKETS, 1, 201},
        DeepCase{"braces_1m", "x = " + repeat("{", 1'000'000), BRACKETS, 1, 205},
        DeepCase{"call_arguments_1m", repeat("f(a=", 250'000), BRACKETS, 1, 802},
        DeepCase{"minus_70k", repeat("-", 70'000)}, DeepCase{"minus_1m", repeat("-", 1'000'000)},
        DeepCase{"plus_after_assignment_70k", "x = " + repeat("+", 70'000)},
        DeepCase{"tilde_1m", repeat("~", 1'000'000)}, DeepCase{"not_70k", repeat("not ", 70'000)},
        DeepCase{"not_1m", repeat("not ", 1'000'000)},
        DeepCase{"await_70k", repeat("await ", 70'000)},
        DeepCase{"star_1m", repeat("*", 1'000'000)},
        DeepCase{"prefix_operators_mixed_1m", repeat("- ~ not + ", 250'000)},
        DeepCase{"parenthesis_minus_70k", repeat("(-", 35'000), BRACKETS, 1, 401},
        DeepCase{"parenthesis_minus_1m", repeat("(-", 500'000), BRACKETS, 1, 401},
        DeepCase{"minus_then_parentheses_1m", repeat("-", 500'000) + repeat("(", 500'000)},
        DeepCase{"minus_lines_70k", repeat(repeat("-", 97) + "\n", 722)},
        DeepCase{"parentheses_on_line_three_70k", "x = 1\n\ny = " + repeat("(", 70'000), BRACKETS,
                 3, 205},
        // Brackets in strings and comments do not nest.
        DeepCase{"minus_after_quoted_brackets_70k",
                 "s = '" + repeat("(", 300) + "'  # " + repeat("[", 300) + "\nt = \"\"\"\n" +
                     repeat("{", 300) + "\\\"\"\"\"\n" + repeat("-", 70'000),
                 "source too complex to parse", 0, 0}));

// Error recovery keeps more than brackets and operators: these crashed the runtime as well.
INSTANTIATE_TEST_SUITE_P(
    OtherShapes, DeepInput,
    ::testing::Values(
        DeepCase{"if_lines_70k", repeat("if\n", 70'000)},
        DeepCase{"if_words_1m", repeat("if ", 1'000'000)},
        DeepCase{"annotation_colons_70k", repeat("x: ", 70'000)},
        DeepCase{"assignment_chain_ending_in_error_70k", repeat("a = ", 35'000) + ")"},
        DeepCase{"power_chain_70k", repeat("a ** ", 35'000)},
        DeepCase{"lambda_chain_70k", repeat("lambda: ", 70'000)},
        DeepCase{"conditional_chain_70k", repeat("x if y else ", 17'500)},
        DeepCase{"ellipsis_pairs_70k", repeat("... ...\n", 35'000)},
        DeepCase{"ellipses_70k", repeat("... ", 70'000)},
        DeepCase{"comment_lines_70k", "x = 1\n" + repeat("# c\n", 70'000) + "y = 1\n"},
        DeepCase{"ellipsis_list_70k", "x = [" + repeat("... ", 70'000) + "]"}));

// Nesting as deep as CPython 3.12 reads it (the deepest trees its ast module builds, found by
// bisection; one level more is refused there) is read, deeper than a caller's stack would take.
struct DeepValid {
  const char* name;
  std::string source;
  int levels;  // nodes of the chain, one inside the other
};

void PrintTo(const DeepValid& c, std::ostream* os) { *os << c.name; }

class DeepValidInput : public ::testing::TestWithParam<DeepValid> {};

TEST_P(DeepValidInput, Parses) {
  const nurvex::pysource::Tree tree = parse(GetParam().source);
  EXPECT_GE(tree.depth(), GetParam().levels);
}

INSTANTIATE_TEST_SUITE_P(
    ChainsAtCPythonsDepths, DeepValidInput,
    ::testing::Values(
        DeepValid{"minus_2993", "x = " + repeat("-", 2993) + "a\n", 2993},
        DeepValid{"not_2993", "x = " + repeat("not ", 2993) + "a\n", 2993},
        DeepValid{"attributes_2993", "x = a" + repeat(".b", 2993) + "\n", 2993},
        DeepValid{"calls_2993", "x = a" + repeat("()", 2993) + "\n", 2993},
        DeepValid{"builder_chain_1496", "x = a" + repeat(".b()", 1496) + "\n", 2992},
        DeepValid{"subscripts_2993", "x = a" + repeat("[0]", 2993) + "\n", 2993},
        DeepValid{"conditionals_2993", "x = " + repeat("a if b else ", 2993) + "c\n", 2993},
        DeepValid{"lambdas_2983", "x = " + repeat("lambda: ", 2983) + "a\n", 2983},
        DeepValid{"powers_2983", "x = " + repeat("a ** ", 2983) + "a\n", 2983},
        DeepValid{"powers_of_negations_1496", "x = a" + repeat("**-a", 1496) + "\n", 2992},
        DeepValid{"fstrings_149", "x = " + repeat("f'{", 149) + "a" + repeat("}'", 149) + "\n",
                  298},
        DeepValid{"annotation_subscripts_2993", "x: a" + repeat("[0]", 2993) + "\n", 2993},
        DeepValid{"return_annotation_builder_chain_1496",
                  "def f() -> a" + repeat(".b()", 1496) + ": pass\n", 2992},
        DeepValid{"minus_2890_in_99_blocks",
                  [] {
                    std::string s;
                    for (int i = 0; i < 99; ++i)
                      s += std::string(static_cast<std::size_t>(i), ' ') + "if x:\n";
                    return s + std::string(99, ' ') + "x = " + repeat("-", 2890) + "a\n";
                  }(),
                  2989}));

// A thread's stack may be as small as 2 MiB (glibc's default when the stack's limit is
// unlimited): deep text is read, and rendered, all the same.
void* run_job(void* job) {
  (*static_cast<std::function<void()>*>(job))();
  return nullptr;
}

TEST(DeepValidInput, IsReadOnASmallThreadStack) {
  std::string rendered;
  std::string error;
  std::function<void()> job = [&] {
    try {
      const nurvex::pysource::Tree tree = parse("x = a" + repeat(".b()", 1496) + "\n");
      nurvex::pysource::run_with_stack_for(tree, [&] {
        rendered = nurvex::pysource::unparse(
            *tree.module().get(nurvex::pysource::F::body).at(0)->one(nurvex::pysource::F::value));
      });
    } catch (const std::exception& e) {
      error = e.what();
    }
  };
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, std::size_t{2} << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, run_job, &job), 0);
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  EXPECT_EQ(error, "");
  EXPECT_EQ(rendered, "a" + repeat(".b()", 1496));
}

// Long texts whose parse stays shallow are not refused: many statements, a long literal, a
// run of comments below the guard's bound.
TEST(DeepInput, LongShallowTextsParse) {
  using nurvex::pysource::F;
  EXPECT_EQ(
      parse(repeat("x = f(a, [1, 2], {3: (4,)})  # c\n", 10'000)).module().get(F::body).size(),
      10'000u);
  EXPECT_EQ(parse("x = [" + repeat("1, ", 50'000) + "]\n").module().get(F::body).size(), 1u);
  const auto commented = parse("x = 1\n" + repeat("# c\n", 20'000) + "y = 1\n");
  EXPECT_EQ(commented.module().get(F::body).size(), 2u);
  EXPECT_EQ(commented.line_count(), 20'002);
}

}  // namespace
