/*
 * Tests the JSON writer and reader. python_float_text gives Python's repr of a double. dump_json
 * writes values byte for byte in OneLine or Indented style with ASCII-only escapes. stream_pieces
 * and join_pieces assemble separately formatted pieces in order. parse_json reads numbers,
 * strings, structure and error positions the way the tests' Python expectations describe, and the
 * file helpers write and read whole JSON files. Random inputs are compared against two small
 * reference formatters defined here, one for string escaping and one for float text.
 */
#include "common/json.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tsl/ordered_map.h>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/parallel_text.hpp"
#include "common/text.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::common {
namespace {

// NaN never equals itself, so where NaN is read back the tests check it with std::isnan instead of
// equality.
const double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// ----- float text ----------------------------------------------------------------------------

struct FloatCase {
  double value;
  const char* text;
};

// Fixed notation covers 1e-4 up to just below 1e16. For example 0.0001 and 1e15 print in full,
// integral values keep ".0", and 1e-05 and 1e16 switch to exponent form with at least two exponent
// digits.
TEST(PythonFloatText, MatchesPythonRepr) {
  const FloatCase cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0001, "0.0001"},
      {0.00015, "0.00015"},
      {1e-05, "1e-05"},
      {2.5e-05, "2.5e-05"},
      {1.23e-05, "1.23e-05"},
      {1e15, "1000000000000000.0"},
      {1e15 + 0.5, "1000000000000000.5"},
      {9999999999999998.0, "9999999999999998.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e16, "1e+16"},
      {1e22, "1e+22"},
      {1e100, "1e+100"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {12345678.9, "12345678.9"},
      {0.30000000000000004, "0.30000000000000004"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {NAN_VALUE, "nan"},
      {INF, "inf"},
      {-INF, "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(python_float_text(c.value), c.text) << c.text;
  }
}

// ----- writer --------------------------------------------------------------------------------

struct DumpCase {
  const char* name;
  Json value;
  JsonStyle style;
  std::string expected;
};

TEST(DumpJson, WritesByteForByte) {
  const DumpCase cases[] = {
      {"scalars", Json::array({nullptr, true, false, 0, -7, 1.0, "x"}), JsonStyle::OneLine,
       R"([null, true, false, 0, -7, 1.0, "x"])"},
      {"short escapes", "q\"b\\s/n\nr\rt\tb\bf\f", JsonStyle::OneLine,
       R"("q\"b\\s/n\nr\rt\tb\bf\f")"},
      {"other control characters", std::string("a\x00\x01\x1f", 4), JsonStyle::OneLine,
       R"("a\u0000\u0001\u001f")"},
      {"DEL is escaped", "a\x7f", JsonStyle::OneLine, R"("a\u007f")"},
      {"non-ASCII lower-case hex", "\u00e9\u00C9\u20AC\uFFFF", JsonStyle::OneLine,
       R"("\u00e9\u00c9\u20ac\uffff")"},
      {"above U+FFFF as surrogate pairs", "\U0001F600\U00010000\U0010FFFF", JsonStyle::OneLine,
       R"("\ud83d\ude00\ud800\udc00\udbff\udfff")"},
      {"bytes that are not UTF-8", "a\xff\xc3z", JsonStyle::OneLine, R"("a\ufffd\ufffdz")"},
      {"escaped keys", Json::object({{"\u00e9\n", 1}}), JsonStyle::OneLine, R"({"\u00e9\n": 1})"},
      {"insertion order", Json::object({{"z", 1}, {"a", 2}, {"m", 3}}), JsonStyle::OneLine,
       R"({"z": 1, "a": 2, "m": 3})"},
      {"empty top level list", Json::array(), JsonStyle::Indented, "[]"},
      {"empty top level object", Json::object(), JsonStyle::Indented, "{}"},
      {"empty containers inside", Json::object({{"a", Json::array()}, {"b", Json::object()}}),
       JsonStyle::Indented, "{\n  \"a\": [],\n  \"b\": {}\n}"},
      {"nested indent",
       Json::object({{"a", Json::array({1, Json::object(), Json::array(), Json::object({{"b", 2}})})}}),
       JsonStyle::Indented,
       "{\n  \"a\": [\n    1,\n    {},\n    [],\n    {\n      \"b\": 2\n    }\n  ]\n}"},
      {"one line nested", Json::object({{"a", Json::array({1, 2})}, {"b", Json::object({{"c", nullptr}})}}),
       JsonStyle::OneLine, R"({"a": [1, 2], "b": {"c": null}})"},
      {"one line empty containers", Json::array({Json::array(), Json::object()}), JsonStyle::OneLine,
       "[[], {}]"},
      {"floats", Json::array({1.0, 0.0001, 1e-05, 1e16, 1e15, -0.0, 0.1, 1.5e300, 5e-324}),
       JsonStyle::OneLine,
       "[1.0, 0.0001, 1e-05, 1e+16, 1000000000000000.0, -0.0, 0.1, 1.5e+300, 5e-324]"},
      {"non-finite tokens", Json::array({NAN_VALUE, INF, -INF}), JsonStyle::OneLine,
       "[NaN, Infinity, -Infinity]"},
      {"integers stay integers", Json::array({std::numeric_limits<std::uint64_t>::max(),
                                               std::numeric_limits<std::int64_t>::min(), 1, 1.0}),
       JsonStyle::OneLine, "[18446744073709551615, -9223372036854775808, 1, 1.0]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_json(c.value, c.style), c.expected) << c.name;
  }
}

// The writer escapes plain runs in bulk and repairs bad UTF-8 lazily; this reference escapes
// one code point at a time after repairing the whole string.
std::string reference_string_text(std::string_view raw) {
  // Builds the expected text one code point at a time, in the same escape order the writer is
  // expected to follow, so any difference points to the writer's bulk or lazy paths.
  std::string out = "\"";
  auto u_escape = [&](unsigned unit) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
    out += buffer;
  };
  for (char32_t cp : to_u32(raw)) {
    if (cp == '"') out += "\\\"";
    else if (cp == '\\') out += "\\\\";
    else if (cp == '\n') out += "\\n";
    else if (cp == '\r') out += "\\r";
    else if (cp == '\t') out += "\\t";
    else if (cp == '\b') out += "\\b";
    else if (cp == '\f') out += "\\f";
    else if (cp >= 0x20 && cp < 0x7F) out.push_back(static_cast<char>(cp));
    else if (cp < 0x10000) u_escape(cp);
    else {
      // Above U+FFFF the value minus 0x10000 is split into two 10-bit halves. For U+1F600 that
      // gives 0xF600, whose top bits 0x3D make 0xD83D and low bits 0x200 make 0xDE00.
      u_escape(0xD800 + ((cp - 0x10000) >> 10));
      u_escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out + "\"";
}

// Large lists and objects are formatted on several threads; the text is the same as for small
// ones, item after item.
TEST(DumpJson, LargeContainersKeepTheirLayout) {
  // The expected texts are built by hand for each count, with two-space indent steps for Indented
  // and ", " separators for OneLine, so large containers are held to exactly the small ones'
  // layout.
  for (const std::size_t count : {1u, 300u, 5000u}) {
    Json list = Json::array();
    Json object = Json::object();
    std::string indented_list = "[", one_line_list = "[", indented_object = "{", floats = "{";
    tsl::ordered_map<std::string, std::vector<double>> float_lists;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      list.push_back({{"n", i}, {"s", "\u00e9"}});
      object["k" + n] = Json::array({i, 1.5});
      // float_lists mirrors object as plain double vectors. write_float_lists_object must write
      // the integral value i as "i.0" and lay the object out on one line.
      float_lists["k" + n] = {static_cast<double>(i), 0.25};
      const std::string separator = i == 0 ? "" : ",";
      indented_list += separator + "\n  {\n    \"n\": " + n + ",\n    \"s\": \"\\u00e9\"\n  }";
      one_line_list += (i == 0 ? "" : ", ") + ("{\"n\": " + n + ", \"s\": \"\\u00e9\"}");
      indented_object += separator + "\n  \"k" + n + "\": [\n    " + n + ",\n    1.5\n  ]";
      floats += (i == 0 ? "" : ", ") + ("\"k" + n + "\": [" + n + ".0, 0.25]");
    }
    SCOPED_TRACE(count);
    EXPECT_EQ(dump_json(list), indented_list + "\n]");
    EXPECT_EQ(dump_json(list, JsonStyle::OneLine), one_line_list + "]");
    EXPECT_EQ(dump_json(object), indented_object + "\n}");
    for (const Json* value : {&list, &object}) {
      for (const JsonStyle style : {JsonStyle::Indented, JsonStyle::OneLine}) {
        // Collecting write_json's sink output with whole_text must give the same text as dump_json
        // in both styles.
        EXPECT_EQ(whole_text([&](const TextSink& sink) { write_json(*value, style, sink); }),
                  dump_json(*value, style));
      }
    }
    EXPECT_EQ(whole_text([&](const TextSink& sink) {
                write_float_lists_object(
                    float_lists, [](const auto& v) -> const auto& { return v; }, sink);
              }),
              floats + "}");
  }
}

// Streamed, the same text arrives in order whatever the number of pieces (one thread, or many
// blocks through a ring of buffers smaller than the text), and the first error in text order
// (a piece's or the sink's) stops it after every thread has finished.
TEST(StreamPieces, HandsTheJoinedTextOverInOrder) {
  const auto piece = [](std::string& out, std::size_t i) { out += std::to_string(i) + ";"; };
  // A count of 0 gives only the opening and closing text. 511 and 512 sit on either side of a
  // round size. 200000 is large enough that more than 100 separate parts must reach the sink.
  for (const std::size_t count : {0u, 1u, 511u, 512u, 5000u, 200000u}) {
    std::string streamed;
    std::size_t parts = 0;
    stream_pieces(
        count, piece, [&](std::string_view part) { streamed += part, ++parts; }, "<", ">");
    EXPECT_EQ(streamed, join_pieces(count, piece, "<", ">")) << count;
    if (count == 200000) {
      EXPECT_GT(parts, 100u);  // handed over a block at a time
    }
  }
  // Pieces far larger than a block also go out whole and in order.
  const auto big = [](std::string& out, std::size_t i) {
    out += std::string(100000, static_cast<char>('a' + i % 26));
  };
  std::string streamed;
  stream_pieces(600, big, [&](std::string_view part) { streamed += part; });
  EXPECT_EQ(streamed, join_pieces(600, big));

  // Pieces 6000 and 9000 both throw. The error surfaced must be piece 6000's, the first in text
  // order, whichever thread failed first in time.
  const auto failing = [](std::string& out, std::size_t i) {
    if (i == 6000 || i == 9000) throw InvalidInputError("piece " + std::to_string(i));
    out += "x";
  };
  std::string received;
  try {
    stream_pieces(10000, failing, [&](std::string_view part) { received += part; });
    ADD_FAILURE() << "no error";
  } catch (const InvalidInputError& error) {
    EXPECT_STREQ(error.what(), "piece 6000");
  }
  // Nothing from piece 6000 onward reaches the sink, so at most 6000 'x' bytes arrive and all of
  // them come from earlier pieces.
  EXPECT_LE(received.size(), 6000u);
  EXPECT_EQ(received, std::string(received.size(), 'x'));

  // The sink accepts its first part and throws on the next, so the sink's own IoError must come
  // out of stream_pieces.
  std::size_t taken = 0;
  const auto full = [&](std::string_view part) {
    if (taken > 0) throw IoError("disk full");
    taken += part.size();
  };
  EXPECT_THROW(stream_pieces(100000, piece, full), IoError);
}

TEST(JoinPieces, JoinsInOrderAndRethrowsTheFirstError) {
  for (const std::size_t count : {0u, 1u, 255u, 512u, 10000u}) {
    std::string expected = "<";
    for (std::size_t i = 0; i < count; ++i) expected += std::to_string(i) + ";";
    const auto piece = [](std::string& out, std::size_t i) { out += std::to_string(i) + ";"; };
    // join_pieces must give the same text as a plain loop, with the opening and closing text
    // around it even for zero pieces.
    EXPECT_EQ(join_pieces(count, piece, "<", ">"), expected + ">") << count;
  }
  const auto failing = [](std::string& out, std::size_t i) {
    if (i == 6000 || i == 9000) throw InvalidInputError("piece " + std::to_string(i));
    out += "x";
  };
  try {
    join_pieces(10000, failing);
    ADD_FAILURE() << "no error";
  } catch (const InvalidInputError& error) {
    EXPECT_STREQ(error.what(), "piece 6000");
  }
}

// Seeded at 12345, so every run builds the same 3000 strings. Each round adds round % 12 pieces,
// each after 0 to 20 printable ASCII bytes, so plain runs of every length meet every special byte
// class.
TEST(DumpJson, StringsMatchReferenceOnRandomText) {
  // Pieces of every class: plain runs of any length (the bulk path reads eight bytes at once),
  // quotes, backslashes, controls, DEL, 2/3/4-byte UTF-8, and ill-formed sequences.
  const std::string pieces[] = {
      "\"", "\\", std::string(1, '\0'), "\x01", "\x1f", "\n", "\t", "\x7f", " ", "~",
      "\xc3\xa9", "\xe2\x82\xac", "\xef\xbf\xbf", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
      "\x80", "\xbf", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xff", "\xc0\xaf", "\xed\xa0\x80",
      "\xf5\x80\x80\x80"};
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> piece_of(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> plain_char(0x20, 0x7E);
  std::uniform_int_distribution<int> run_length(0, 20);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int parts = round % 12;
    for (int k = 0; k < parts; ++k) {
      for (int n = run_length(random); n > 0; --n) {
        text.push_back(static_cast<char>(plain_char(random)));
      }
      text += pieces[piece_of(random)];
    }
    // PrintToString shows the failing text with its unprintable bytes visible.
    ASSERT_EQ(dump_json(Json(text), JsonStyle::OneLine), reference_string_text(text))
        << testing::PrintToString(text);
  }
}

// Python's repr rule on the shortest round-trip digits: fixed notation for exponents -4..15.
std::string reference_float_text(double value) {
  // std::to_chars with a format but no precision gives the shortest digits that round-trip, for
  // example "1.2345678901234568e+17". The code below only rearranges those digits.
  char buffer[40];
  const std::string sci(buffer, std::to_chars(buffer, buffer + sizeof buffer, value,
                                              std::chars_format::scientific).ptr);
  const std::size_t e = sci.find('e');
  // The exponent after 'e' is parsed from text, sign included, and decides the notation below.
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string digits = sci.substr(0, e);
  const bool negative = digits[0] == '-';
  if (negative) digits.erase(0, 1);
  // Removing the sign and then the point leaves only the significant digits: "-2.5e+00" gives
  // digits "25", exponent 0 and negative set.
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  std::string text;
  // Outside -4..15, Python's form is the first digit, the rest after a point if there is a rest,
  // and an exponent padded to two digits. So 5e-324 stays as is and 1e16 becomes 1e+16.
  if (exponent < -4 || exponent > 15) {
    text = digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "") + "e" +
           (exponent < 0 ? "-" : "+") + (std::abs(exponent) < 10 ? "0" : "") +
           std::to_string(std::abs(exponent));
  } else if (exponent < 0) {
    // For exponents from -4 to -1, zeros go after "0.": 1.5e-04 with digits "15" gives "0." +
    // "000" + "15" = 0.00015.
    text = "0." + std::string(-exponent - 1, '0') + digits;
  } else {
    // For exponents up to 15, the first exponent+1 digits are the integer part. For 1e15, digits
    // "1" with int_len 16 gets fifteen zeros and ".0". For 12345678.9, "123456789" splits after
    // eight digits.
    const std::size_t int_len = exponent + 1;
    if (digits.size() <= int_len) text = digits + std::string(int_len - digits.size(), '0') + ".0";
    else text = digits.substr(0, int_len) + "." + digits.substr(int_len);
  }
  return negative ? "-" + text : text;
}

TEST(PythonFloatText, MatchesReferenceOnRandomValues) {
  std::mt19937_64 random(99);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-330, 310);
  for (int round = 0; round < 20000; ++round) {
    // Raw 64-bit patterns reach subnormals, extreme exponents, NaN and infinities. Non-finite
    // values are skipped because the reference handles only finite ones.
    std::uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    // The values are a plain fraction, a fraction scaled by 10 to a power from -330 to 310 (which
    // can underflow or overflow), and a whole number up to a million.
    const double values[] = {unit(random), unit(random) * std::pow(10.0, exponent(random)),
                             std::round(unit(random) * 1e6), any};
    for (double value : values) {
      if (!std::isfinite(value)) continue;
      ASSERT_EQ(python_float_text(value), reference_float_text(value)) << value;
    }
  }
}

// Parsing the written text must give an equal value, and writing that again must give identical
// bytes in both styles.
TEST(DumpJson, ReadsBackWhatItWrote) {
  const Json value = Json::object({
      {"text", "caf\u00e9 \U0001F600 \"q\" \\ \x7f \x01 \t"},
      {"numbers", Json::array({0, -1, 1.0, -0.0, 0.1, 1e-05, 1e16, 1e15, 5e-324, DBL_MAX,
                               std::numeric_limits<std::uint64_t>::max(),
                               std::numeric_limits<std::int64_t>::min()})},
      {"nested", Json::object({{"empty list", Json::array()}, {"empty object", Json::object()},
                               {"flags", Json::array({true, false, nullptr})}})},
      {"\u00e9 key", 3},
  });
  for (JsonStyle style : {JsonStyle::Indented, JsonStyle::OneLine}) {
    const std::string text = dump_json(value, style);
    const Json back = parse_json(text);
    EXPECT_EQ(back, value);
    EXPECT_EQ(dump_json(back, style), text);
    // numbers[3] is -0.0, which compares equal to 0.0, so only signbit shows the sign survived the
    // text.
    EXPECT_TRUE(std::signbit(back["numbers"][3].get<double>()));
  }
  // NaN and the infinities are written as the tokens NaN, Infinity and -Infinity, and must parse
  // back to the same special values.
  const Json tokens = parse_json(dump_json(Json::array({NAN_VALUE, INF, -INF})));
  EXPECT_TRUE(std::isnan(tokens[0].get<double>()));
  EXPECT_EQ(tokens[1].get<double>(), INF);
  EXPECT_EQ(tokens[2].get<double>(), -INF);
}

// ----- reader --------------------------------------------------------------------------------

TEST(ParseJson, ReadsNumbersLikePython) {
  struct Case {
    const char* text;
    Json expected;
    Json::value_t type;
  };
  // Non-negative integers parse as unsigned and negative ones, including "-0", as signed. Integers
  // beyond uint64 or below int64 become doubles. Out-of-range exponents overflow to infinity or
  // underflow to zero, and Infinity and -Infinity are accepted tokens.
  const Case cases[] = {
      {"1", 1, Json::value_t::number_unsigned},
      {"-1", -1, Json::value_t::number_integer},
      {"-0", 0, Json::value_t::number_integer},
      {"1.0", 1.0, Json::value_t::number_float},
      {"1E2", 100.0, Json::value_t::number_float},
      {"2.5e-3", 0.0025, Json::value_t::number_float},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), Json::value_t::number_unsigned},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), Json::value_t::number_integer},
      {"18446744073709551616", 18446744073709551616.0, Json::value_t::number_float},
      {"-9223372036854775809", -9223372036854775808.0, Json::value_t::number_float},
      {"1e400", INF, Json::value_t::number_float},
      {"-1e400", -INF, Json::value_t::number_float},
      {"1.7976931348623159e308", INF, Json::value_t::number_float},
      {"1e-400", 0.0, Json::value_t::number_float},
      {"0.000001e-320", 0.0, Json::value_t::number_float},
      {"5e-324", 5e-324, Json::value_t::number_float},
      {"1e99999999999999999999", INF, Json::value_t::number_float},
      {"Infinity", INF, Json::value_t::number_float},
      {"-Infinity", -INF, Json::value_t::number_float},
  };
  for (const auto& c : cases) {
    const Json value = parse_json(c.text);
    EXPECT_EQ(value, c.expected) << c.text;
    EXPECT_EQ(value.type(), c.type) << c.text;
  }
  EXPECT_TRUE(std::isnan(parse_json("NaN").get<double>()));
  // -1e-400 underflows to -0.0, which equality with 0.0 cannot tell apart, hence signbit.
  EXPECT_TRUE(std::signbit(parse_json("-1e-400").get<double>()));
  EXPECT_TRUE(std::signbit(parse_json("-0.0").get<double>()));
}

TEST(ParseJson, ReadsStringsAndStructure) {
  struct Case {
    const char* text;
    Json expected;
  };
  // A surrogate escape without its partner, or a pair in the wrong order, decodes to U+FFFD for
  // each unit, since a lone surrogate has no UTF-8 form.
  const Case cases[] = {
      {R"("\u00e9\u00C9")", "\u00e9\u00c9"},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {"\"caf\u00e9 \U0001F600\"", "caf\u00e9 \U0001F600"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"\"\x7f\"", "\x7f"},
      {R"("\ud800x")", "\uFFFDx"},          // a lone surrogate has no UTF-8 form
      {R"("\ude00\ud83d")", "\uFFFD\uFFFD"},
      {" \t\r\n[ 1 ,\n2 ] \n", Json::array({1, 2})},
      {R"({"b": 1, "a": {"c": []}})", Json::object({{"b", 1}, {"a", Json::object({{"c", Json::array()}})}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text), c.expected) << c.text;
  }
}

TEST(ParseJson, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  // The repeated "a" stays first in order but takes the value 3 from its last appearance.
  const Json value = parse_json(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(dump_json(value, JsonStyle::OneLine), R"({"a": 3, "b": 2})");
}

TEST(ParseJson, LargeObjectKeepsOrder) {
  std::string text = "{";
  // Keys run from k19999 down to k0, so any sorting would change the text. Writing it back must
  // reproduce the input exactly.
  for (int i = 0; i < 20000; ++i) {
    if (i) text += ", ";
    text += "\"k" + std::to_string(19999 - i) + "\": " + std::to_string(i);
  }
  text += "}";
  const Json value = parse_json(text);
  ASSERT_EQ(value.size(), 20000u);
  EXPECT_EQ(value.begin().key(), "k19999");
  EXPECT_EQ(dump_json(value, JsonStyle::OneLine), text);
}

// Invalid UTF-8 anywhere raises NotUtf8Error, even after complete JSON or before anything
// parseable. JsonSyntaxError is kept for well-formed UTF-8 that breaks the grammar.
TEST(ParseJson, TellsNotUtf8FromNotJson) {
  const char* not_utf8[] = {
      "\"\xff\"",
      "[1, \"\xc3\"]",
      "\"\xc0\xaf\"",            // overlong
      "\"\xed\xa0\x80\"",        // encoded surrogate
      "{\"a\": 1} \xff",         // bad bytes after valid JSON
      "\xff not json either",
  };
  for (const char* text : not_utf8) {
    EXPECT_THROW(parse_json(text), NotUtf8Error) << text;
  }

  // Also rejected: a BOM, trailing data, leading zeros, bare points or '+', lower-case nan and
  // infinity, -NaN, single quotes, unquoted keys, a raw newline in a string and bad escapes.
  const char* not_json[] = {
      "",
      "   ",
      "\xEF\xBB\xBF{}",  // a byte-order mark
      "[1] x",
      "{} {}",
      "[1,]",
      "[1 2]",
      "{\"a\" 1}",
      "{\"a\": 1,}",
      "{'a': 1}",
      "{a: 1}",
      "01",
      "1.",
      ".5",
      "+1",
      "1e",
      "-",
      "nan",
      "infinity",
      "-NaN",
      "tru",
      "[",
      "{",
      "\"abc",
      "\"a\nb\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\u12g4\"",
  };
  for (const char* text : not_json) {
    EXPECT_THROW(parse_json(text), JsonSyntaxError) << text;
  }
}

TEST(ParseJson, ErrorsNameThePlaceLikePython) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Lines and columns are 1-based and char is a 0-based code point index, so a two-byte é counts
  // once: in "\"é\" x" the x is char 4 at column 5, not byte 5.
  const Case cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"[1] x", "Extra data: line 1 column 5 (char 4)"},
      {"\"\u00e9\" x", "Extra data: line 1 column 5 (char 4)"},
      {"[1,\n]", "Expecting value: line 2 column 1 (char 4)"},
      {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"\xEF\xBB\xBF{}",
       "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
  };
  for (const auto& c : cases) {
    try {
      parse_json(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const JsonSyntaxError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ParseJson, DeepNestingFailsCleanly) {
  // 200000 levels of arrays or object values must raise JsonSyntaxError, while 500 levels still
  // parse and write back unchanged.
  for (const std::string& open : {std::string("["), std::string("{\"a\": ")}) {
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += open;
    EXPECT_THROW(parse_json(deep), JsonSyntaxError);
  }
  // Moderate nesting is fine and round-trips.
  std::string nested(500, '[');
  nested += std::string(500, ']');
  EXPECT_EQ(dump_json(parse_json(nested), JsonStyle::OneLine), nested);
}

// ----- files ---------------------------------------------------------------------------------

class JsonFileTest : public ::testing::Test {
 protected:
  tests::support::TempDir temp_{"json_test"};
  const std::filesystem::path dir_ = temp_.path();
};

TEST_F(JsonFileTest, WritesAndReadsBack) {
  const auto path = dir_ / "data.json";
  const Json value = Json::object({{"name", "\u00e9"}, {"list", Json::array({1, 2.0})}});
  // write_json_file defaults to the Indented style and, like dump_json, escapes é and adds no
  // trailing newline.
  write_json_file(path, value);
  EXPECT_EQ(read_file_bytes(path), "{\n  \"name\": \"\\u00e9\",\n  \"list\": [\n    1,\n    2.0\n  ]\n}");
  EXPECT_EQ(read_json_file(path), value);
  write_json_file(path, value, JsonStyle::OneLine);
  EXPECT_EQ(read_file_bytes(path), R"({"name": "\u00e9", "list": [1, 2.0]})");
}

TEST_F(JsonFileTest, ReadErrorsKeepTheirKind) {
  // A missing path and a directory both raise IoError. Bad bytes keep NotUtf8Error, and an empty
  // file's syntax error message includes the file's name.
  EXPECT_THROW(read_json_file(dir_ / "missing.json"), IoError);
  EXPECT_THROW(read_json_file(dir_), IoError);
  write_file_atomic(dir_ / "bad.json", "{\"a\": \xff}");
  EXPECT_THROW(read_json_file(dir_ / "bad.json"), NotUtf8Error);
  write_file_atomic(dir_ / "empty.json", "");
  try {
    read_json_file(dir_ / "empty.json");
    ADD_FAILURE() << "empty file parsed";
  } catch (const JsonSyntaxError& e) {
    EXPECT_NE(std::string(e.what()).find("empty.json"), std::string::npos);
  }
}

}  // namespace
}  // namespace nurvex::common
