#pragma once
// The builder's regular expressions, compiled once.
//
// Two of them are written so that a long run of word characters costs linear time, with the
// same matches as their plain forms (a backtracking engine retries the plain forms from every
// position of a run that cannot match):
// - the call pattern "(\w+)\.(\w+)\s*\(" starts only where a run of word characters begins:
//   its first group must reach the end of the run, so a later start in the same run gives the
//   same outcome, and every match ends after "(", so the scan always re-enters at a run start;
// - the name split's capital-run alternative starts only after a non-capital: inside a run of
//   capitals that alternative fails wherever the previous position's attempt failed or
//   ended a match.
// The call pattern is also found by call_pairs, which reads ASCII text without the regular
// expression engine (a chunk's text is read once per ingestion).
// The decorator-use pattern "@\w+[\.\w]*(?:\([^)]*\))?" is found by decorator_uses: its optional
// argument list would otherwise be looked for up to the end of the text from every "@name("
// that has no ")" after it.
#include <string>
#include <string_view>
#include <vector>

#include "common/regex.hpp"

namespace nurvex::coding::builder::patterns {

// Keyword enrichment.
const common::Regex& name_split();       // [a-z]+ | capital run before Xy or at the end | Xyy
const common::Regex& segment_split();    // [a-z]+|[A-Z][a-z]*
const common::Regex& decorator_name();   // @(name.with.dots)
const common::Regex& route_path();       // @x.route('path'
const common::Regex& import_name();      // from/import dotted.name
const common::Regex& call_pair();        // (object).(method)(
const common::Regex& capitalised_term(); // CamelCase words of a summary
const common::Regex& acronym();          // JWT, API, ... (ignoring case)

// Every match of call_pair, left to right: the object and the method of each.
struct CallPair {
  std::string object;
  std::string method;
  bool operator==(const CallPair&) const = default;
};
std::vector<CallPair> call_pairs(std::string_view content);

// Shared by keyword enrichment and the embedding text.
const common::Regex& table_name();       // .query/insert/update/delete/select/from('name'
const common::Regex& methods_list();     // methods = [ ... ]
const common::Regex& exception_name();   // raise/except Name

// Keyword enrichment only.
const common::Regex& quoted_method();    // 'GET'

// Embedding text: every match of "@\w+[\.\w]*(?:\([^)]*\))?", left to right.
std::vector<std::string> decorator_uses(std::string_view content);

// Question hints.
const common::Regex& hint_table_call();  // .query/insert/update/delete(
const common::Regex& hint_table_name();  // .query/insert/update/delete('name'
const common::Regex& hint_security();
const common::Regex& hint_caching();
const common::Regex& hint_rate_limiting();
const common::Regex& hint_email();

}  // namespace nurvex::coding::builder::patterns
