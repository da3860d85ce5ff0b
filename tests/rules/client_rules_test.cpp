/*
 * Checks the fixed instruction texts kept for each client, and the table that gives each client
 * its file path, text, write mode and label. Each text is compared byte for byte with a reference
 * file under CLIENT_TEXTS_DIR, then measured by line, code point and byte counts. The table is
 * checked for row order and for holding the text constants themselves rather than copies. It is
 * also checked for its dictionary form, for the client list derived from it, and for lookups by
 * exact name, including names that have no row.
 */
#include "rules/client_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/text.hpp"

namespace nurvex::rules {
namespace {

// Expected measurements of one client text. lines counts line breaks; characters counts code
// points while bytes counts UTF-8 bytes. Each em dash is one code point but three bytes, so three
// of them explain 1476 - 1470 = 6.
struct TextCase {
  std::string_view client;
  std::string_view text;
  std::size_t lines;
  std::size_t characters;
  std::size_t bytes;
  std::string_view first_line;
  std::size_t em_dashes;
};

const std::vector<TextCase> TEXTS = {
    {"cursor", CURSOR_RULES, 37, 1470, 1476, "---", 3},
    {"claude", CLAUDE_RULES, 12, 587, 589, "", 1},
    {"gemini", GEMINI_RULES, 12, 600, 604, "", 2},
    {"copilot", COPILOT_RULES, 11, 655, 659, "## Velmorant MCP \u2014 MANDATORY", 2},
    {"windsurf", WINDSURF_RULES, 12, 568, 570, "", 1},
};

// Counts matches of part in text. Resuming the search at at + 1 also counts overlapping matches;
// for the newline and the em dash searched here this gives the same total.
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// Reads each reference file as raw bytes, so line endings and encoding must match exactly.
TEST(ClientRuleTexts, MatchTheReferenceFilesByteForByte) {
  for (const TextCase& c : TEXTS) {
    const std::string expected =
        common::read_file_bytes(std::string(CLIENT_TEXTS_DIR) + "/" + std::string(c.client) + ".txt");
    EXPECT_EQ(c.text, expected) << c.client;
  }
}

TEST(ClientRuleTexts, HaveTheirShape) {
  for (const TextCase& c : TEXTS) {
    SCOPED_TRACE(std::string(c.client));
    EXPECT_EQ(count(c.text, "\n"), c.lines);
    EXPECT_EQ(common::cp_length(c.text), c.characters);
    EXPECT_EQ(c.text.size(), c.bytes);
    EXPECT_EQ(c.text.substr(0, c.text.find('\n')), c.first_line);
    // Requiring the spaced and unspaced counts to match c.em_dashes means every em dash has a
    // space on each side.
    EXPECT_EQ(count(c.text, " \u2014 "), c.em_dashes);
    EXPECT_EQ(count(c.text, "\u2014"), c.em_dashes);
    // One line break at the end, no empty last line, no CR, tab or trailing blank.
    EXPECT_TRUE(c.text.ends_with("\n"));
    EXPECT_FALSE(c.text.ends_with("\n\n"));
    EXPECT_EQ(c.text.find_first_of("\r\t"), std::string_view::npos);
    EXPECT_EQ(c.text.find(" \n"), std::string_view::npos);
  }
}

TEST(ClientRuleTable, RowsInOrderWithPathTextModeAndLabel) {
  struct Row {
    std::string_view client, path;
    std::string_view content;
    std::string_view mode, description;
  };
  const std::vector<Row> expected = {
      {"cursor", ".cursor/rules/velmorant.mdc", CURSOR_RULES, "create",
       "Cursor rules (.cursor/rules/velmorant.mdc)"},
      {"claude", "CLAUDE.md", CLAUDE_RULES, "append", "Claude instructions (CLAUDE.md)"},
      {"gemini", "GEMINI.md", GEMINI_RULES, "append", "Gemini instructions (GEMINI.md)"},
      {"copilot", ".github/copilot-instructions.md", COPILOT_RULES, "append",
       "GitHub Copilot instructions (.github/copilot-instructions.md)"},
      {"windsurf", ".windsurfrules", WINDSURF_RULES, "append", "Windsurf rules (.windsurfrules)"},
  };
  ASSERT_EQ(CLIENT_RULES.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(std::string(expected[i].client));
    const ClientEntry& entry = CLIENT_RULES[i];
    EXPECT_EQ(entry.client, expected[i].client);
    EXPECT_EQ(entry.rule.path, expected[i].path);
    // The row holds the constant itself, not a copy.
    EXPECT_EQ(entry.rule.content.data(), expected[i].content.data());
    EXPECT_EQ(entry.rule.content, expected[i].content);
    EXPECT_EQ(mode_name(entry.rule.mode), expected[i].mode);
    EXPECT_EQ(entry.rule.description, expected[i].description);
    // The lookup must return the address of this same row's rule, not an equal rule held
    // elsewhere.
    EXPECT_EQ(find_client_rule(expected[i].client), &entry.rule);
  }
}

TEST(ClientRuleTable, RowAsDictionaryHasItsKeysInOrder) {
  // ordered_json keeps keys in insertion order, so the key list below reflects the order to_dict
  // writes them.
  const nlohmann::ordered_json row = CLIENT_RULES[1].rule.to_dict();
  std::vector<std::string> keys;
  for (const auto& item : row.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "content", "mode", "description"}));
  EXPECT_EQ(row["path"], "CLAUDE.md");
  EXPECT_EQ(row["content"], std::string(CLAUDE_RULES));
  EXPECT_EQ(row["mode"], "append");
  EXPECT_EQ(row["description"], "Claude instructions (CLAUDE.md)");
}

// The client list must follow the table's row order.
TEST(ClientRuleTable, SupportedClientsFollowTheTableNotTheTextOrder) {
  EXPECT_EQ(std::vector<std::string_view>(SUPPORTED_CLIENTS.begin(), SUPPORTED_CLIENTS.end()),
            (std::vector<std::string_view>{"cursor", "claude", "gemini", "copilot", "windsurf"}));
}

TEST(ClientRuleTable, UnknownClientHasNoRow) {
  // Lookup matches names exactly: a change of case, an unknown name, a trailing space or an empty
  // string each give nullptr.
  for (std::string_view id : {"", "Cursor", "vscode", "claude "}) {
    EXPECT_EQ(find_client_rule(id), nullptr) << id;
  }
}

}  // namespace
}  // namespace nurvex::rules
