/*
 * Maps a file path to a language name by its extension through a fixed table, lower-casing the
 * extension first. A path without an extension, or with one not in the table, reads as "other".
 */
#include "coding/chunking/detect_language.hpp"

#include <array>
#include <utility>

#include "common/path_name.hpp"
#include "common/text.hpp"

namespace nurvex::coding::chunking {

namespace {

// Both ".yaml" and ".yml" map to "yaml"; each other extension has its own name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> LANGUAGES{{
    {".py", "python"}, {".js", "javascript"}, {".ts", "typescript"}, {".java", "java"},
    {".cpp", "cpp"},   {".c", "c"},           {".cs", "csharp"},     {".go", "go"},
    {".rs", "rust"},   {".rb", "ruby"},       {".php", "php"},       {".swift", "swift"},
    {".kt", "kotlin"}, {".html", "html"},     {".css", "css"},       {".sql", "sql"},
    {".sh", "shell"},  {".yaml", "yaml"},     {".yml", "yaml"},      {".json", "json"},
    {".toml", "toml"}, {".md", "markdown"},   {".xml", "xml"},
}};

}  // namespace

std::string detect_language(std::string_view file_path) {
  const std::string_view extension = common::path_extension(file_path);
  if (extension.empty()) return "other";
  // Full Unicode lower-casing: the Kelvin sign in ".\u212At" reads as "k".
  const std::string lowered = common::to_lower(extension);
  // A linear scan with exact comparison after lower-casing, so ".PY" gives "python" and ".py3"
  // gives "other".
  for (const auto& [ext, language] : LANGUAGES) {
    if (lowered == ext) return std::string(language);
  }
  return "other";
}

}  // namespace nurvex::coding::chunking
