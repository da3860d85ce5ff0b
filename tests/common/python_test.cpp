/*
 * Checks the helpers that give JSON values and numbers Python's meaning: truthiness, key lookup
 * with typed defaults, slicing, round, int and floor division, and the str and repr text of
 * values. Each test is mostly a table of inputs beside the results Python gives. Inputs on which
 * Python raises, or that overflow int64, are expected to throw InvalidInputError.
 */
#include "common/python.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/errors.hpp"

namespace nurvex::common {
namespace {

// As in Python, NaN is true because it is non-zero, and -0.0 is false. Containers are judged by
// emptiness, so an object whose only value is null is still true. 0u covers the separate unsigned
// JSON type.
TEST(Truthy, FollowsPython) {
  const struct {
    Json value;
    bool expected;
  } cases[] = {
      {nullptr, false},         {false, false},           {true, true},
      {0, false},               {-3, true},               {0u, false},
      {0.0, false},             {-0.0, false},            {0.5, true},
      {std::nan(""), true},     {"", false},              {" ", true},
      {Json::array(), false},   {Json::array({0}), true}, {Json::object(), false},
      {Json{{"a", nullptr}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(truthy(c.value), c.expected) << c.value.dump();
}

// A key holding null counts as absent, and any non-object gives nullptr. The final size check on
// the const object shows the lookup inserts nothing.
TEST(FindKey, NullAndNonObjectsAreMissing) {
  const Json obj = {{"a", 1}, {"n", nullptr}};
  ASSERT_NE(find_key(obj, "a"), nullptr);
  EXPECT_EQ(*find_key(obj, "a"), 1);
  EXPECT_EQ(find_key(obj, "n"), nullptr);
  EXPECT_EQ(find_key(obj, "zz"), nullptr);
  EXPECT_EQ(find_key(Json::array({1}), "a"), nullptr);
  EXPECT_EQ(find_key(Json("a"), "a"), nullptr);
  EXPECT_EQ(obj.size(), 2u);  // nothing inserted
}

// Each getter returns its default when the key is missing, null or of another type; nothing is
// converted between strings and numbers. get_int refuses floats, bools and the unsigned maximum.
// get_number accepts a bool as 1.0, yet get_bool refuses an integer.
TEST(GetTyped, DefaultsForMissingNullAndWrongTypes) {
  const Json obj = {{"s", "text"}, {"i", 7},        {"u", 18446744073709551615u},
                    {"f", 2.5},    {"b", true},     {"n", nullptr},
                    {"a", {1, 2}}, {"o", {{"k", 1}}}};
  EXPECT_EQ(get_string(obj, "s"), "text");
  EXPECT_EQ(get_string(obj, "i", "dflt"), "dflt");
  EXPECT_EQ(get_string(obj, "n", "dflt"), "dflt");
  EXPECT_EQ(get_string(obj, "missing"), "");

  EXPECT_EQ(get_int(obj, "i"), 7);
  EXPECT_EQ(get_int(obj, "f", -1), -1);
  EXPECT_EQ(get_int(obj, "b", -1), -1);
  EXPECT_EQ(get_int(obj, "s", -1), -1);
  EXPECT_EQ(get_int(obj, "n", -1), -1);
  EXPECT_EQ(get_int(obj, "u", -1), -1);  // beyond int64

  EXPECT_EQ(get_number(obj, "i"), 7.0);
  EXPECT_EQ(get_number(obj, "f"), 2.5);
  EXPECT_EQ(get_number(obj, "b"), 1.0);
  EXPECT_EQ(get_number(obj, "s", 9.0), 9.0);
  EXPECT_EQ(get_number(obj, "n", 9.0), 9.0);

  EXPECT_TRUE(get_bool(obj, "b"));
  EXPECT_TRUE(get_bool(obj, "i", true));  // an integer is not a bool here
  EXPECT_FALSE(get_bool(obj, "missing"));

  EXPECT_EQ(get_array(obj, "a"), Json::array({1, 2}));
  EXPECT_EQ(get_array(obj, "o"), Json::array());
  EXPECT_EQ(get_array(obj, "n"), Json::array());
  EXPECT_EQ(get_object(obj, "o"), Json({{"k", 1}}));
  EXPECT_EQ(get_object(obj, "a"), Json::object());
  // get_object on a non-object input still gives an empty object rather than throwing.
  EXPECT_EQ(get_object(Json(nullptr), "a"), Json::object());
}

// Python's clamping: a negative bound counts from the end, so {-3, -1} on five items is 2..4,
// giving {2, 3}. A start still negative after that is clamped to 0 (-10 becomes 0), and stop is
// clamped to the size. A start at or past stop gives nothing.
TEST(Slice, PythonBounds) {
  using O = std::optional<long long>;
  const std::vector<int> items = {0, 1, 2, 3, 4};
  const struct {
    O start, stop;
    std::vector<int> expected;
  } cases[] = {
      {O{}, O{}, {0, 1, 2, 3, 4}}, {1, 3, {1, 2}},          {-2, O{}, {3, 4}},
      {O{}, -1, {0, 1, 2, 3}},     {-10, 2, {0, 1}},        {3, 1, {}},
      {7, O{}, {}},                {O{}, 100, {0, 1, 2, 3, 4}}, {-1, -3, {}},
      {-3, -1, {2, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slice(items, c.start, c.stop), c.expected)
        << c.start.value_or(999) << ":" << c.stop.value_or(999);
  }
  EXPECT_EQ(slice(std::vector<int>{}, -1), std::vector<int>{});
  EXPECT_EQ(slice(Json::array({1, 2, 3}), -2), Json::array({2, 3}));
  EXPECT_EQ(slice(Json::array({1, 2, 3}), O{}, -5), Json::array());
  // A JSON string is not an array, so slicing "abc" gives an empty array, not characters.
  EXPECT_EQ(slice(Json("abc"), 0), Json::array());
}

// Rounding works on the exact stored double. 2.675 is stored slightly below itself and goes down
// to 2.67, while 3.125 and 0.0625 are exact ties and go to the even digit. Negative n rounds to
// tens or hundreds: 150 ties to 200, 65 ties to 60, 149.5 goes to 100. An n too large to matter
// returns x unchanged, and 1e-300 at five places becomes 0.
TEST(PyRound, TiesToEvenOnTheExactBinaryValue) {
  const struct {
    double x;
    int n;
    double expected;
  } cases[] = {
      {3.125, 2, 3.12},    {2.675, 2, 2.67},      {0.0625, 3, 0.062},    {0.0055, 3, 0.005},
      {0.5, 0, 0.0},       {1.5, 0, 2.0},         {2.5, 0, 2.0},         {0.123456, 3, 0.123},
      {1.0005, 3, 1.0},    {0.9996, 3, 1.0},      {12345.0, -2, 12300.0}, {150.0, -2, 200.0},
      {149.5, -2, 100.0},  {55.0, -1, 60.0},      {65.0, -1, 60.0},      {1e22, -21, 1e22},
      {1e300, -299, 1e300}, {5e-324, 400, 5e-324}, {1e-300, 5, 0.0},      {12345.678, -10, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_round(c.x, c.n), c.expected) << c.x << " " << c.n;
  }
}

// The sign of a zero result is kept: -0.4 and -2.5 at -400 both give -0.0. NaN and infinities pass
// through. Rounding the largest double to a multiple of 1e308 would give 2e308, beyond double
// range, so it throws.
TEST(PyRound, SignedZeroAndSpecialValues) {
  EXPECT_TRUE(std::signbit(py_round(-0.5, 0)));
  EXPECT_TRUE(std::signbit(py_round(-0.4, 0)));
  EXPECT_TRUE(std::signbit(py_round(-4.0, -1)));
  EXPECT_TRUE(std::signbit(py_round(-2.5, -400)));
  EXPECT_FALSE(std::signbit(py_round(2.5, -400)));
  EXPECT_TRUE(std::isnan(py_round(std::nan(""), 2)));
  EXPECT_EQ(py_round(-INFINITY, 2), -INFINITY);
  EXPECT_THROW(py_round(1.7976931348623157e308, -308), InvalidInputError);
}

// py_round_int ties to even and py_int truncates toward zero. NaN, infinity and values beyond
// int64 throw.
TEST(PyIntegers, RoundTruncateAndFloorDivision) {
  EXPECT_EQ(py_round_int(0.5), 0);
  EXPECT_EQ(py_round_int(1.5), 2);
  EXPECT_EQ(py_round_int(-2.5), -2);
  EXPECT_EQ(py_round_int(2.6), 3);
  EXPECT_EQ(py_int(2.9), 2);
  EXPECT_EQ(py_int(-2.9), -2);
  EXPECT_THROW(py_int(std::nan("")), InvalidInputError);
  EXPECT_THROW(py_int(INFINITY), InvalidInputError);
  EXPECT_THROW(py_round_int(1e30), InvalidInputError);

  // The quotient floors and the remainder takes the divisor's sign: -7 // 2 is -4 and -7 % 2 is 1,
  // since -4 × 2 + 1 = -7.
  const struct {
    std::int64_t a, b, div, mod;
  } cases[] = {{7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {6, -3, -2, 0},
               {std::numeric_limits<std::int64_t>::min(), -1, 0, 0}};
  for (const auto& c : cases) {
    // INT64_MIN // -1 would be 2^63, one past int64, so floor_div throws, while floor_mod still
    // gives 0.
    if (c.b == -1) {
      EXPECT_THROW(floor_div(c.a, c.b), InvalidInputError);
    } else {
      EXPECT_EQ(floor_div(c.a, c.b), c.div) << c.a << " // " << c.b;
    }
    EXPECT_EQ(floor_mod(c.a, c.b), c.mod) << c.a << " % " << c.b;
  }
  EXPECT_THROW(floor_div(1, 0), InvalidInputError);
  EXPECT_THROW(floor_mod(1, 0), InvalidInputError);
}

// text_form follows Python's str(): a top-level string is bare, but strings inside containers are
// quoted. Null and bools read None, True and False, and a whole float keeps ".0". Objects keep
// insertion order ("b" before "a"), and a key with an apostrophe is double-quoted.
TEST(TextForm, ScalarsAndContainers) {
  const struct {
    Json value;
    const char* expected;
  } cases[] = {
      {"plain text", "plain text"},
      {nullptr, "None"},
      {true, "True"},
      {false, "False"},
      {-12, "-12"},
      {18446744073709551615u, "18446744073709551615"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json{{"a", 1}}, "{'a': 1}"},
      {Json::array({1, "x", nullptr, true, 2.5}), "[1, 'x', None, True, 2.5]"},
      {Json::array({Json::array({1, Json::array()}), Json{{"k", Json::array({"v"})}}}),
       "[[1, []], {'k': ['v']}]"},
      {Json{{"b", 1}, {"a", Json{{"it's", "x"}}}}, "{'b': 1, 'a': {\"it's\": 'x'}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_form(c.value), c.expected) << c.value.dump();
  // 8 is the length of "{'a': 1}", so nothing extra, such as a trailing newline, is appended.
  EXPECT_EQ(text_form(Json{{"a", 1}}).size(), 8u);
}

// Single quotes are used unless the text holds a ' and no ", which switches to double quotes; with
// both, single quotes are kept and the ' is escaped. Backslashes are doubled. \n, \r and \t get
// short escapes, other control bytes and DEL become \xNN, and non-ASCII text is left as is.
TEST(QuotedForm, PythonReprQuoting) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"a\\b", "'a\\\\b'"},
      {"\\'", "\"\\\\'\""},
      {"l1\nl2\r\tend", "'l1\\nl2\\r\\tend'"},
      {"\x01\x7f", "'\\x01\\x7f'"},
      {"été ✓", "'été ✓'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_text(c.text), c.expected) << c.text;
    EXPECT_EQ(quoted_form(Json(c.text)), c.expected) << c.text;
  }
  // An explicit length lets the NUL reach quote_text instead of ending the string at "a".
  EXPECT_EQ(quote_text(std::string_view("a\0b", 3)), "'a\\x00b'");
  // For non-strings quoted_form gives the plain text form.
  EXPECT_EQ(quoted_form(Json(3)), "3");
  EXPECT_EQ(quoted_form(Json(nullptr)), "None");
}

}  // namespace
}  // namespace nurvex::common
