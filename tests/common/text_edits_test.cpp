// The places where a long text changed, found by its tokens and made again.
#include <gtest/gtest.h>

#include <string>

#include "common/errors.hpp"
#include "common/text_edits.hpp"

namespace nurvex::common {
namespace {

std::string list_of(int items, const std::string& prefix = "item") {
  std::string text = "[";
  for (int i = 0; i < items; ++i) {
    text += (i > 0 ? ", {\"name\": \"" : "{\"name\": \"") + prefix + std::to_string(i) +
            "\", \"line\": " + std::to_string(i) + "}";
  }
  return text + "]";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Each pair is edited back into the text after, in as many edits as places changed.
TEST(TextEditsTest, TheEditsMakeTheTextAfter) {
  const std::string list = list_of(300);
  struct Case {
    const char* what;
    std::string before;
    std::string after;
    std::size_t edits;
  };
  const Case cases[] = {
      {"the same", list, list, 0},
      {"one element changed", list, replaced(list, "\"item150\"", "\"renamed\""), 1},
      {"two places", list,
       replaced(replaced(list, "\"item10\"", "\"a\""), "\"line\": 250}", "\"line\": 7}"), 2},
      {"one added at the end", list, replaced(list, "}]", "}, {\"name\": \"new\"}]"), 1},
      {"one added at the start", list, replaced(list, "[{", "[{\"new\": 1}, {"), 1},
      {"one removed", list, replaced(list, "{\"name\": \"item5\", \"line\": 5}, ", ""), 1},
      {"from nothing", "", list_of(2), 1},
      {"to nothing", list_of(2), "", 1},
      {"text without a token end", "abc", "abd", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto edits = text_edits(c.before, c.after, 64);
    if (c.before.size() < 100 || c.after.size() < 100) {
      // Short texts may find the whole text cheaper; when edits are found, they fit.
      if (edits) {
        EXPECT_EQ(apply_text_edits(c.before, *edits), c.after);
      }
      continue;
    }
    ASSERT_TRUE(edits);
    EXPECT_EQ(edits->size(), c.edits);
    EXPECT_EQ(apply_text_edits(c.before, *edits), c.after);
  }
}

// A text changed in more places than allowed, or so much that the edits would outweigh it,
// gives none.
TEST(TextEditsTest, ATextChangedAllOverGivesNoEdits) {
  EXPECT_FALSE(text_edits(list_of(300), list_of(300, "other"), 1000));
  std::string every_tenth = list_of(1000);
  for (int i = 0; i < 1000; i += 10) {
    every_tenth = replaced(every_tenth, "\"item" + std::to_string(i) + "\"", "\"x\"");
  }
  EXPECT_FALSE(text_edits(list_of(1000), every_tenth, 64));
  const auto edits = text_edits(list_of(1000), every_tenth, 1000);
  ASSERT_TRUE(edits);
  EXPECT_EQ(edits->size(), 100u);
  EXPECT_EQ(apply_text_edits(list_of(1000), *edits), every_tenth);
}

TEST(TextEditsTest, EditsThatDoNotFitTheTextAreRefused) {
  const std::vector<TextEdit> refused[] = {
      {{4, 0, "x"}},
      {{1, 4, "x"}},
      {{2, 0, "x"}, {1, 0, "y"}},
      {{0, 2, "x"}, {1, 0, "y"}},
  };
  for (const auto& edits : refused) EXPECT_THROW(apply_text_edits("abc", edits), InvalidInputError);
  EXPECT_EQ(apply_text_edits("abc", {{0, 1, "x"}, {1, 0, "y"}, {3, 0, "z"}}), "xybcz");
}

}  // namespace
}  // namespace nurvex::common
