/*
 * Checks the two language detectors against file paths. The chunking detector must map every
 * extension in its table and follow the naming rules. flow::detect_language knows a narrower set
 * of extensions. Both return "other" when nothing matches.
 */
#include "coding/chunking/detect_language.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "coding/chunking/flow/detect_language.hpp"

namespace nurvex::coding::chunking {
namespace {

using Case = std::pair<std::string, std::string>;

TEST(DetectLanguage, EveryExtensionOfTheTable) {
  const std::vector<Case> cases = {
      {"a.py", "python"}, {"a.js", "javascript"}, {"a.ts", "typescript"}, {"a.java", "java"},
      {"a.cpp", "cpp"},   {"a.c", "c"},           {"a.cs", "csharp"},     {"a.go", "go"},
      {"a.rs", "rust"},   {"a.rb", "ruby"},       {"a.php", "php"},       {"a.swift", "swift"},
      {"a.kt", "kotlin"}, {"a.html", "html"},     {"a.css", "css"},       {"a.sql", "sql"},
      {"a.sh", "shell"},  {"a.yaml", "yaml"},     {"a.yml", "yaml"},      {"a.json", "json"},
      {"a.toml", "toml"}, {"a.md", "markdown"},   {"a.xml", "xml"},
  };
  for (const auto& [path, language] : cases) EXPECT_EQ(detect_language(path), language) << path;
}

// The extension is the text after the last dot in the final '/'-separated part, matched without
// regard to case. Leading dots do not start an extension, and a trailing dot gives none. Only the
// last extension counts, so "archive.tar.gz" is other, while "a..py" is still python.
TEST(DetectLanguage, NameAndExtensionRules) {
  const std::vector<Case> cases = {
      {"src/Main.PY", "python"},
      {"config/app.YML", "yaml"},
      {"Build.\u212At", "kotlin"},  // the Kelvin sign lower-cases to "k"
      {"Makefile", "other"},
      {".bashrc", "other"},
      {"..py", "other"},
      {"", "other"},
      {"pkg.py/README", "other"},
      {"archive.tar.gz", "other"},
      {"component.test.ts", "typescript"},
      {".config.json", "json"},
      {"a..py", "python"},
      {"notes.", "other"},
      {"dir\\script.sh", "shell"},  // a backslash is part of the name
      {"page.htm", "other"},
  };
  for (const auto& [path, language] : cases) EXPECT_EQ(detect_language(path), language) << path;
}

// The flow table lacks extensions such as tsx and rs that the other detector has, but it treats
// case, leading dots and path parts the same way.
TEST(FlowDetectLanguage, NarrowTable) {
  const std::vector<Case> cases = {
      {"Main.PY", "python"}, {"app.js", "javascript"}, {"types.ts", "typescript"},
      {"page.HTML", "html"}, {"index.tsx", "other"},   {"archive.tar.gz", "other"},
      {"Makefile", "other"}, {"dir/.py", "other"},     {"lib.rs", "other"},
      {"", "other"},         {"a..js", "javascript"},  {"pkg.py/README", "other"},
  };
  for (const auto& [path, language] : cases) {
    EXPECT_EQ(flow::detect_language(path), language) << path;
  }
}

}  // namespace
}  // namespace nurvex::coding::chunking
