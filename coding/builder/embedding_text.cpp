// The text embedded for a chunk: labelled lines on what the unit is, its summary, the start of
// its code, patterns found in the code, question hints, keywords and line range.
#include <string>
#include <unordered_set>
#include <vector>

#include "coding/builder/builder_patterns.hpp"
#include "coding/builder/chunk_fields.hpp"
#include "coding/builder/coding_memory_builder.hpp"
#include "common/python.hpp"
#include "common/text.hpp"

namespace nurvex::coding::builder {

namespace {

// Code points of content that go into the text; patterns still look at the whole content.
constexpr std::size_t SNIPPET_LENGTH = 600;

// Distinct texts in order of first appearance: the text is the embedding cache key, so it
// must come out the same for the same chunk.
std::vector<std::string> distinct(std::vector<std::string> items) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (auto& item : items) {
    if (seen.insert(item).second) out.push_back(std::move(item));
  }
  return out;
}

// A line number as written in the text: a missing or null one reads as 0.
const Json& line_value(const Json& chunk, std::string_view key) {
  static const Json zero = 0;
  const Json* value = common::find_key(chunk, key);
  return value == nullptr ? zero : *value;
}

}  // namespace

std::string CodingMemoryBuilder::_prepare_embedding_text(const Json& chunk) const {
  std::vector<std::string> parts;

  const Json* name_value = common::find_key(chunk, "name");
  const Json* type_value = common::find_key(chunk, "type");
  const bool has_name = name_value != nullptr && common::truthy(*name_value);
  const bool has_type = type_value != nullptr && common::truthy(*type_value);
  if (has_name || has_type) {
    const std::string name = detail::text_form_field(chunk, "name");
    parts.push_back(
        common::strip_whitespace(detail::text_form_field(chunk, "type") + " " + name));
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) {
      parts.push_back("Method " + name.substr(dot + 1) + " of class " + name.substr(0, dot));
    }
  }

  const std::string summary = detail::text_field(chunk, "summary");
  if (!summary.empty()) parts.push_back(summary);

  const std::string content = detail::text_field(chunk, "content");
  if (!content.empty()) {
    parts.push_back(common::cp_prefix(content, SNIPPET_LENGTH));

    const auto decorators = patterns::decorator_uses(content);
    if (!decorators.empty()) parts.push_back("Decorators: " + common::join(decorators, ", "));

    const auto methods = patterns::methods_list().find_all(content);
    if (!methods.empty()) parts.push_back("HTTP methods: " + common::join(methods, ", "));

    const auto tables = distinct(patterns::table_name().find_all(content));
    if (!tables.empty()) parts.push_back("Database tables: " + common::join(tables, ", "));

    const auto exceptions = distinct(patterns::exception_name().find_all(content));
    if (!exceptions.empty()) parts.push_back("Exceptions: " + common::join(exceptions, ", "));
  }

  const auto hints = _generate_qa_hints(chunk);
  if (!hints.empty()) parts.push_back("Related questions: " + common::join(hints, " | "));

  const auto keywords = detail::keyword_list(chunk);
  if (!keywords.empty()) parts.push_back("Keywords: " + common::join(keywords, ", "));

  const Json& start_line = line_value(chunk, "start_line");
  const Json& end_line = line_value(chunk, "end_line");
  if (common::truthy(start_line) || common::truthy(end_line)) {
    parts.push_back("Lines: " + common::text_form(start_line) + "-" + common::text_form(end_line));
  }

  return common::join(parts, "\n");
}

}  // namespace nurvex::coding::builder
