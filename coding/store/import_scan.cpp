/*
 * Finds imports in file-context records already loaded, by scanning the text of each record's
 * chunks. file_imports_of turns each regex match in one record into an import entry.
 * importers_among runs a lower-cased substring test over many records and reports at most one
 * chunk per record.
 */
#include "coding/store/import_scan.hpp"

#include <string>
#include <unordered_set>

#include "coding/store/record_values.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"

namespace nurvex::coding::store {

using common::Json;

namespace {

// The function-local static compiles the pattern once, on first use, and every later scan reuses
// it.
const common::Regex& import_expression() {
  static const common::Regex expression(
      R"((?:line:\d+\s+)?(?:from\s+([\w.]+)\s+import|import\s+([\w.]+)))");
  return expression;
}

}  // namespace

Json file_imports_of(const Json& record) {
  Json imports = Json::array();
  std::unordered_set<std::string> seen;
  for (const Json& chunk : detail::list_or_empty(record, "chunks")) {
    const std::string content = detail::text_or(chunk, "content");
    for (const common::Regex::Match& match : import_expression().find_iter(content)) {
      // Group 1 is set only by the "from X import" branch and group 2 only by the "import X"
      // branch, so exactly one of them holds the module.
      const std::string from_module = match.group(1);
      const std::string module = from_module.empty() ? match.group(2) : from_module;
      // Modules are de-duplicated across all the record's chunks: for "import os" in chunk 1 and
      // "from os import path" in chunk 2, only the first entry is kept, as direct_import.
      if (!seen.insert(module).second) continue;
      Json entry = Json::object();
      entry["raw"] = match.group(0);
      entry["module"] = module;
      entry["type"] = from_module.empty() ? "direct_import" : "from_import";
      // The line is the chunk's start_line, not the line of the match inside the chunk.
      entry["line"] = detail::value_or(chunk, "start_line", 0);
      imports.push_back(std::move(entry));
    }
  }
  return imports;
}

Json importers_among(const Json& records, std::string_view module_name) {
  const std::string whole = common::to_lower(module_name);
  const auto dot = module_name.rfind('.');
  // For "pkg.mod" the tail is "mod"; with no dot the tail is the whole name, so both tests match
  // the same text.
  const std::string tail =
      common::to_lower(dot == std::string_view::npos ? module_name : module_name.substr(dot + 1));
  Json importers = Json::array();
  for (const Json& record : records) {
    for (const Json& chunk : detail::list_or_empty(record, "chunks")) {
      const std::string content = detail::text_or(chunk, "content");
      const std::string lowered = common::to_lower(content);
      const bool names_module = common::contains(lowered, whole) || common::contains(lowered, tail);
      if (!names_module || !common::contains(lowered, "import ")) continue;
      Json entry = Json::object();
      entry["file_path"] = detail::value_or(record, "file_path", "");
      entry["import_statement"] = common::strip_whitespace(content);
      entry["line"] = detail::value_or(chunk, "start_line", 0);
      importers.push_back(std::move(entry));
      // Stop at the first matching chunk, so each record contributes at most one importer entry.
      break;
    }
  }
  return importers;
}

}  // namespace nurvex::coding::store
