/*
 * Tests the text format for agent vectors. The format is an object that maps hash ids to lists of
 * doubles. It is written on one line with Python-style float spellings and parsed back in file
 * order. make builds an AgentVectors from pairs and wraps each list in a shared const pointer.
 * vectors_file_text gathers what write_vectors_file sends to a sink into one string. The tests pin
 * exact output text, round trips, null reading as empty, and which error parse_vectors_file throws
 * for each kind of bad input.
 */
#include "coding/vectors/vectors_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/errors.hpp"

namespace nurvex::coding::vectors {
namespace {

// A hash id given twice keeps only the last list passed for it, because insert_or_assign replaces
// the value.
AgentVectors make(std::initializer_list<std::pair<std::string, VectorList>> members) {
  AgentVectors vectors;
  for (const auto& [hash_id, list] : members) {
    vectors.insert_or_assign(hash_id, std::make_shared<const VectorList>(list));
  }
  return vectors;
}

std::string vectors_file_text(const AgentVectors& vectors) {
  return common::whole_text(
      [&](const common::TextSink& sink) { write_vectors_file(vectors, sink); });
}

TEST(VectorsFileTest, TextIsOneLineWithPythonFloats) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    AgentVectors vectors;
    std::string text;
  } cases[] = {
      {make({}), "{}"},
      {make({{"a", {}}}), R"({"a": []})"},
      {make({{"h1", {1.0, 0.0, -0.5}}, {"h2", {0.1, 1e-05, 1e16}}}),
       R"({"h1": [1.0, 0.0, -0.5], "h2": [0.1, 1e-05, 1e+16]})"},
      {make({{"x", {0.0001, 1e15, 123456789.125, -0.0}}}),
       R"({"x": [0.0001, 1000000000000000.0, 123456789.125, -0.0]})"},
      {make({{"n", {std::nan(""), inf, -inf}}}), R"({"n": [NaN, Infinity, -Infinity]})"},
      {make({{"é\"\\\n\t😀", {2.5}}}), R"({"\u00e9\"\\\n\t\ud83d\ude00": [2.5]})"},
      {make({{"\x7f\x01\b\f\r/~ ", {}}}), R"({"\u007f\u0001\b\f\r/~ ": []})"},
  };
  for (const auto& c : cases) EXPECT_EQ(vectors_file_text(c.vectors), c.text);
}

// Entries come back in file order, so b stays before a rather than being sorted. The integer 2 is
// read as the double 2.0 and written back as 2.0, so the rewritten text differs from the input
// only there.
TEST(VectorsFileTest, ParsesWhatItWritesInFileOrder) {
  const std::string text = R"({"b": [1.0, NaN, -Infinity], "a": [0.1, 2], "\u00e9": []})";
  const AgentVectors vectors = parse_vectors_file(text);
  ASSERT_EQ(vectors.size(), 3u);
  auto it = vectors.begin();
  EXPECT_EQ(it->first, "b");
  EXPECT_TRUE(std::isnan((*it->second)[1]));
  EXPECT_EQ((*it->second)[2], -std::numeric_limits<double>::infinity());
  ++it;
  EXPECT_EQ(it->first, "a");
  EXPECT_EQ(*it->second, (VectorList{0.1, 2.0}));
  ++it;
  EXPECT_EQ(it->first, "é");
  EXPECT_TRUE(it->second->empty());
  EXPECT_EQ(vectors_file_text(vectors),
            R"({"b": [1.0, NaN, -Infinity], "a": [0.1, 2.0], "\u00e9": []})");
}

// A JSON null and an empty object, even with surrounding whitespace, both give an empty map.
TEST(VectorsFileTest, NullReadsAsNoVectors) {
  EXPECT_TRUE(parse_vectors_file("null").empty());
  EXPECT_TRUE(parse_vectors_file(" {} ").empty());
}

// Wrong shapes, including a null list value, raise CorruptFileError. Text that is not complete
// JSON raises JsonSyntaxError, and bytes that are not UTF-8 raise NotUtf8Error.
TEST(VectorsFileTest, RejectsWhatIsNotAnObjectOfNumberLists) {
  const char* corrupt[] = {"[1, 2]", "3", "\"x\"", R"({"h": "x"})", R"({"h": [1, "a"]})",
                           R"({"h": [true]})", R"({"h": [[1.0]]})", R"({"h": null})"};
  for (const char* text : corrupt) {
    EXPECT_THROW(parse_vectors_file(text), CorruptFileError) << text;
  }
  EXPECT_THROW(parse_vectors_file("{\"h\": [1.0"), JsonSyntaxError);
  EXPECT_THROW(parse_vectors_file(""), JsonSyntaxError);
  EXPECT_THROW(parse_vectors_file("{\"\xff\": []}"), NotUtf8Error);
}

}  // namespace
}  // namespace nurvex::coding::vectors
