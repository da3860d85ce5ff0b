// Keyword enrichment: widens a chunk's keywords with terms inferred from its name, source text,
// summary and type.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "coding/builder/builder_patterns.hpp"
#include "coding/builder/chunk_fields.hpp"
#include "coding/builder/coding_memory_builder.hpp"
#include "common/errors.hpp"
#include "common/text.hpp"

namespace nurvex::coding::builder {

namespace {

using common::cp_length;
using common::to_lower;

// Distinct texts in order of first insertion, so the stored list and the embedding text built
// from it are the same on every run.
class KeywordSet {
 public:
  // Keeps only the first occurrence of each term; comparison is exact and case-sensitive, so
  // "Users" and "users" are both kept unless both went through add_lower.
  void add(std::string term) {
    if (seen_.insert(term).second) ordered_.push_back(std::move(term));
  }
  void add_lower(std::string_view term) { add(to_lower(term)); }
  // Drops terms shorter than two code points before lower-casing; _enrich_keywords applies the
  // same length rule again to every term at the end.
  void add_lower_if_long(std::string_view term) {
    if (cp_length(term) >= 2) add_lower(term);
  }
  const std::vector<std::string>& items() const { return ordered_; }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> ordered_;
};

// The comparison is exact and case-sensitive. The final filter applies it to the chunk's own
// keywords as well, so a supplied "none" is dropped while "None" stays.
bool is_excluded(const std::string& term) {
  return term == "self" || term == "cls" || term == "none" || term == "true" || term == "false";
}

// The full name goes in as written, not lowered. For "UserService.get_user", the "_" split adds
// "userservice.get" and "user", and the "." split adds "userservice" and "get_user" plus their
// segment_split parts.
void add_name_terms(KeywordSet& terms, const std::string& name) {
  terms.add(name);
  for (const auto& part : patterns::name_split().find_all(name)) terms.add_lower_if_long(part);
  if (common::contains(name, "_")) {
    for (const auto& piece : common::split(name, "_")) terms.add_lower_if_long(piece);
  }
  if (common::contains(name, ".")) {
    for (const auto& segment : common::split(name, ".")) {
      terms.add_lower(segment);
      for (const auto& part : patterns::segment_split().find_all(segment)) {
        terms.add_lower_if_long(part);
      }
    }
  }
}

void add_content_terms(KeywordSet& terms, const std::string& content) {
  // Decorators and routes start with "@", which most chunks lack: their patterns then find
  // nothing, and a look for the byte costs far less than starting the engine.
  const bool decorated = content.find('@') != std::string::npos;
  for (const auto& decorator :
       decorated ? patterns::decorator_name().find_all(content) : std::vector<std::string>()) {
    terms.add_lower(decorator);
  }

  // The list is reused for two passes, so every lowered table name comes before every "_table"
  // form. "Users" then yields "users" and later "users_table".
  const auto tables = patterns::table_name().find_all(content);
  for (const auto& table : tables) terms.add_lower(table);
  for (const auto& table : tables) terms.add(to_lower(table) + "_table");

  for (const auto& route :
       decorated ? patterns::route_path().find_all(content) : std::vector<std::string>()) {
    terms.add_lower(route);
    // Leading or doubled slashes give empty pieces, which are skipped. "/api/users" yields
    // "/api/users", "api" and "users".
    for (const auto& piece : common::split(route, "/")) {
      if (!piece.empty()) terms.add_lower(piece);
    }
  }

  for (const auto& methods : patterns::methods_list().find_all(content)) {
    for (const auto& method : patterns::quoted_method().find_all(methods)) terms.add_lower(method);
  }

  // Only the text after the last dot of an import is kept: "os.path" yields "path", while "json"
  // is kept whole.
  for (const auto& module : patterns::import_name().find_all(content)) {
    const auto dot = module.rfind('.');
    terms.add_lower(dot == std::string::npos ? std::string_view(module)
                                             : std::string_view(module).substr(dot + 1));
  }

  for (const auto& exception : patterns::exception_name().find_all(content)) {
    terms.add_lower(exception);
  }

  // A call's object is skipped when it is "self" or "cls" after lower-casing, but its method is
  // still added.
  for (const auto& [object, method] : patterns::call_pairs(content)) {
    if (cp_length(object) >= 2) {
      std::string lowered = to_lower(object);
      if (lowered != "self" && lowered != "cls") terms.add(std::move(lowered));
    }
    terms.add_lower_if_long(method);
  }
}

void add_summary_terms(KeywordSet& terms, const std::string& summary) {
  for (const auto& term : patterns::capitalised_term().find_all(summary)) terms.add_lower(term);
  for (const auto& acronym : patterns::acronym().find_all(summary)) terms.add_lower(acronym);
}

}  // namespace

// The kind check comes first, so a non-object throws before anything changes. Terms then come in a
// fixed order: the existing keywords unchanged, then name, content, summary and type terms.
Json& CodingMemoryBuilder::_enrich_keywords(Json& chunk) {
  if (!chunk.is_object()) throw InvalidInputError("a chunk must be an object");
  KeywordSet terms;
  for (auto& keyword : detail::keyword_list(chunk)) terms.add(std::move(keyword));

  const std::string content = detail::text_field(chunk, "content");
  const std::string name = detail::text_field(chunk, "name");
  const std::string summary = detail::text_field(chunk, "summary");
  const std::string type = detail::text_field(chunk, "type");

  if (!name.empty()) add_name_terms(terms, name);
  if (!content.empty()) add_content_terms(terms, content);
  if (!summary.empty()) add_summary_terms(terms, summary);
  if (!type.empty()) terms.add_lower(type);

  // A new array is built and replaces "keywords" only at the end, dropping short and excluded
  // terms from every source.
  Json keywords = Json::array();
  for (const auto& term : terms.items()) {
    if (cp_length(term) >= 2 && !is_excluded(term)) keywords.push_back(term);
  }
  chunk["keywords"] = std::move(keywords);
  return chunk;
}

}  // namespace nurvex::coding::builder
