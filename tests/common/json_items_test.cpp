/*
 * Tests split_json_items, which scans the text of one JSON array or object. For each top-level
 * item it returns offsets (begin, value, end) and, for object members, the decoded key, plus
 * whether the container is an object and whether the text around the items is canonical for a
 * JsonStyle. The cases cover splitting through nesting and through strings that hold brackets and
 * escapes, the canonical flag against our writer's layout, and rebuilding writer output from its
 * items with item_layout. Malformed or non-container text gives none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_items.hpp"

namespace nurvex::common {
namespace {

using Texts = std::vector<std::string>;

// Each item's key and value text.
std::vector<std::pair<std::string, std::string>> items_of(std::string_view text,
                                                          const JsonItems& split) {
  // Slices each value's text from value to end, so the blanks around a value are dropped but
  // blanks inside it stay. The key comes from the split itself and is empty for array items.
  std::vector<std::pair<std::string, std::string>> out;
  for (const JsonItem& item : split.items) {
    out.emplace_back(item.key, std::string(text.substr(item.value, item.end - item.value)));
  }
  return out;
}

TEST(JsonItemsTest, SplitsArraysAndObjectsIntoTheirItems) {
  const struct {
    const char* text;
    bool object;
    std::vector<std::pair<std::string, std::string>> items;
  } cases[] = {
      {"[]", false, {}},
      {"{}", true, {}},
      {"[1, -2.5e3, true, null, NaN]",
       false,
       {{"", "1"}, {"", "-2.5e3"}, {"", "true"}, {"", "null"}, {"", "NaN"}}},
      {R"({"a": [1.0, 2.0], "b": {}})", true, {{"a", "[1.0, 2.0]"}, {"b", "{}"}}},
      // Brackets, quotes and escapes inside strings do not end an item.
      {R"([{"x": "]}\"[{"}, "[", "\\", 3])",
       false,
       {{"", R"({"x": "]}\"[{"})"}, {"", R"("[")"}, {"", R"("\\")"}, {"", "3"}}},
      {R"({"a\"]}": 1, "\\": 2, "\u00e9\n": "}"})",
       true,
       {{"a\"]}", "1"}, {"\\", "2"}, {"\xc3\xa9\n", "\"}\""}}},
      {"[[1, [2, [3]]], {\"a\": {\"b\": [[]]}}]",
       false,
       {{"", "[1, [2, [3]]]"}, {"", "{\"a\": {\"b\": [[]]}}"}}},
      // Every blank JSON allows, anywhere between tokens.
      {" \t\r\n[ 1 ,\n\t2\r\n] \n", false, {{"", "1"}, {"", "2"}}},
      {"{\n  \"k\" :\t[ 1 ] ,\"m\":2}", true, {{"k", "[ 1 ]"}, {"m", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Every case passes OneLine, including the multi-line texts, and still splits. Only the
    // canonical flag depends on the style, and it is not checked here.
    const std::optional<JsonItems> split = split_json_items(c.text, JsonStyle::OneLine);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->object, c.object);
    EXPECT_EQ(items_of(c.text, *split), c.items);
  }
}

// begin covers the quoted key, the colon and the blank that follows, while value starts after
// them. Both slices stop at the item's end, before the comma.
TEST(JsonItemsTest, AMemberBeginsAtItsKey) {
  const std::string text = R"({"k": [1.0], "m": 2})";
  const auto split = split_json_items(text, JsonStyle::OneLine);
  ASSERT_TRUE(split);
  ASSERT_EQ(split->items.size(), 2u);
  EXPECT_EQ(text.substr(split->items[0].begin, split->items[0].end - split->items[0].begin),
            R"("k": [1.0])");
  EXPECT_EQ(text.substr(split->items[1].begin, split->items[1].end - split->items[1].begin),
            R"("m": 2)");
}

// Canonical: the text around the items is exactly what our writer puts there in that style.
TEST(JsonItemsTest, CanonicalOnlyForOurWritersLayout) {
  // Each failing case differs from the writer's layout by one blank, newline or indent: a missing
  // or doubled space around the colon, a space before a comma, a leading or trailing blank, a
  // final newline, or the other style's layout.
  const struct {
    const char* text;
    JsonStyle style;
    bool canonical;
  } cases[] = {
      {"{}", JsonStyle::OneLine, true},
      {"[]", JsonStyle::Indented, true},
      {R"({"a": [1.0], "b": []})", JsonStyle::OneLine, true},
      {"[\n  {\n    \"a\": 1\n  },\n  2\n]", JsonStyle::Indented, true},
      {"{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}", JsonStyle::Indented, true},
      {"{ }", JsonStyle::OneLine, false},
      {"[\n]", JsonStyle::Indented, false},
      {R"({"a":[1.0]})", JsonStyle::OneLine, false},
      {R"({"a" : [1.0]})", JsonStyle::OneLine, false},
      {R"({"a":  [1.0]})", JsonStyle::OneLine, false},
      {R"({"a": [1.0],"b": []})", JsonStyle::OneLine, false},
      {R"({"a": [1.0] , "b": []})", JsonStyle::OneLine, false},
      {R"( {"a": [1.0]})", JsonStyle::OneLine, false},
      {R"({"a": [1.0]} )", JsonStyle::OneLine, false},
      {"{\"a\": [1.0]}\n", JsonStyle::OneLine, false},
      {"[\n  1,\n  2\n]", JsonStyle::OneLine, false},
      {"[1, 2]", JsonStyle::Indented, false},
      {"[\n  1,\n   2\n]", JsonStyle::Indented, false},
      {"[\n  1,\n  2\n ]", JsonStyle::Indented, false},
      {"[\n  1,\n  2\n]\n", JsonStyle::Indented, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<JsonItems> split = split_json_items(c.text, c.style);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->canonical, c.canonical);
  }
}

// What our writer writes is canonical in its own style, and the items' texts joined with the
// layout give the text back.
TEST(JsonItemsTest, OurWritersTextSplitsBackIntoItsItems) {
  // The values hold strings with brackets and escaped quotes, a non-ASCII key, a key with an
  // escaped quote and a -Infinity token, so the scanner must follow the writer's own escaping.
  const Json values[] = {
      parse_json(R"([{"file_path": "a.py", "chunks": [{"n": "]\"}"}]}, {"x": null}, 1.5])"),
      parse_json(R"({"h1": [0.1, 1e-05, -Infinity], "\u00e9": [], "k\"": {"v": [1, 2]}})"),
  };
  for (const Json& value : values) {
    for (const JsonStyle style : {JsonStyle::OneLine, JsonStyle::Indented}) {
      const std::string text = dump_json(value, style);
      SCOPED_TRACE(text);
      const auto split = split_json_items(text, style);
      ASSERT_TRUE(split);
      EXPECT_TRUE(split->canonical);
      ASSERT_EQ(split->items.size(), value.size());
      // item_layout gives the opening, separator and closing text for this kind of container and
      // style. Joining these with each item's begin..end slice must give back the exact bytes.
      const ItemLayout layout = item_layout(split->object, style);
      std::string joined(layout.open);
      for (std::size_t i = 0; i < split->items.size(); ++i) {
        const JsonItem& item = split->items[i];
        if (i > 0) joined += layout.separator;
        joined += text.substr(item.begin, item.end - item.begin);
        // Each value slice parses on its own to the matching element, looked up by key in objects
        // and by index in arrays.
        const Json element = parse_json(text.substr(item.value, item.end - item.value));
        EXPECT_EQ(element, split->object ? value.at(item.key) : value.at(i));
      }
      joined += layout.close;
      EXPECT_EQ(joined, text);
    }
  }
}

TEST(JsonItemsTest, WhatIsNotAContainerOfWellFormedItemsIsNone) {
  const char* cases[] = {"",
                         "   ",
                         "1",
                         "\"a\"",
                         "null",
                         "[1, 2",
                         "[1,]",
                         "[,1]",
                         "[1 2]",
                         "[1]]",
                         "[1] x",
                         "{\"a\" 1}",
                         "{\"a\": }",
                         "{\"a\":}",
                         "{1: 2}",
                         "{\"a\": [1}",
                         "[\"abc]",
                         "{\"a\\\": 1}",
                         "[\"x\\",
                         "{\"a\": 1,}",
                         "{\"a\": 1 \"b\": 2}",
                         "[[1, 2]",
                         "{\"\\u12\": 1}",
                         "{\"a\tb\": 1}",
                         "{\"\x1f\": 1}"};
  // The NUL case is passed below with an explicit length of 7, because a C string in this array
  // would end at the NUL.
  for (const char* text : cases) {
    EXPECT_FALSE(split_json_items(text, JsonStyle::OneLine)) << text;
  }
  // A text holding a NUL inside its container.
  EXPECT_FALSE(split_json_items(std::string_view("[1,\0 2]", 7), JsonStyle::OneLine));
}

}  // namespace
}  // namespace nurvex::common
