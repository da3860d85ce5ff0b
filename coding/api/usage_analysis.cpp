// Which functions one stored file defines, which of its names other stored files call through
// its module name, which functions no visible call reaches, and which parameters the body never
// names.
#include <string>
#include <unordered_set>
#include <vector>

#include "coding/api/coding_api.hpp"
#include "coding/api/error_result.hpp"
#include "coding/api/module_names.hpp"
#include "coding/api/record_fields.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"
#include "common/text.hpp"

namespace nurvex::coding::api {

namespace {

// Position of the first "line:<number>" followed by one whitespace character, or npos.
std::size_t find_line_marker(const std::u32string& text, const std::u32string& marker) {
  // Each occurrence of the marker is tried in turn because a shorter marker occurs inside longer
  // ones: "line:1" is found inside "line:12 ", where the character after it is "2", so the search
  // goes on from the next position.
  for (std::size_t at = text.find(marker); at != std::u32string::npos;
       at = text.find(marker, at + 1)) {
    const std::size_t after = at + marker.size();
    // A marker at the very end of the text has nothing after it and is not taken.
    if (after < text.size() && common::is_py_space(text[after])) return at;
  }
  return std::u32string::npos;
}

// The function's lower-cased text from its second line on (line markers included); the whole
// text when its first line's marker is not found.
std::u32string body_of(const Json& chunk) {
  // Lower-cased so that the parameter names, lower-cased the same way in unused_parameters, match
  // whatever their case in the source.
  const std::u32string text =
      common::to_u32(common::to_lower(detail::text_member(chunk, "content")));
  const Json* start = detail::find_member(chunk, "start_line");
  if (start == nullptr) return text;
  // The marker is spelled from start_line's stored text form; a start_line of 10 looks for
  // "line:10" followed by whitespace.
  const std::size_t first =
      find_line_marker(text, common::to_u32("line:" + common::text_form(*start)));
  if (first == std::u32string::npos) return text;
  Json next;
  // The next line number keeps start_line's kind, so its text form is spelled the way the first
  // marker was. A boolean counts as 0 or 1, so true gives 2.
  if (start->is_boolean()) {
    next = (start->get<bool>() ? 1 : 0) + 1;
  } else if (start->is_number_integer()) {
    next = start->get<std::int64_t>() + 1;
  } else if (start->is_number_float()) {
    next = start->get<double>() + 1.0;
  } else {
    throw CorruptFileError("stored \"start_line\" is not a number");
  }
  const std::size_t second =
      find_line_marker(text, common::to_u32("line:" + common::text_form(next)));
  // When the first line is found but not the second, the body is empty, and every parameter except
  // self and cls is then reported unused.
  return second == std::u32string::npos ? std::u32string() : text.substr(second);
}

// The name occurs with no word character right before or right after it.
bool used_as_word(const std::u32string& body, const std::u32string& name) {
  // A match counts only with no word character on either side: for the name "id", "userid" fails
  // and "(id)" succeeds.
  for (std::size_t at = body.find(name); at != std::u32string::npos; at = body.find(name, at + 1)) {
    const bool open_before = at == 0 || !common::is_py_word(body[at - 1]);
    const std::size_t after = at + name.size();
    const bool open_after = after >= body.size() || !common::is_py_word(body[after]);
    if (open_before && open_after) return true;
    if (at >= body.size()) break;
  }
  return false;
}

// Lists, for each function-like chunk, the parameters whose names never occur as whole words in
// the body after the first line, each with the function's name and start line.
Json unused_parameters(const Json& record) {
  Json entries = Json::array();
  for (const Json& item : detail::list_member(record, "chunks")) {
    const Json& chunk = detail::object_item(item, "chunk");
    if (!detail::is_function_like(chunk)) continue;
    // The body starts at the second line, so the parameter's own mention in the signature is not
    // taken for a use.
    const std::u32string body = body_of(chunk);
    for (const Json& parameter : detail::list_member(chunk, "parameters")) {
      const Json* name_value =
          detail::find_member(detail::object_item(parameter, "parameter"), "name");
      if (name_value == nullptr || !name_value->is_string()) {
        // A nameless parameter ends the whole analysis with an error instead of being skipped.
        throw CorruptFileError("a stored parameter has no text \"name\"");
      }
      const std::string name = common::to_lower(name_value->get<std::string>());
      // Compared after lower-casing, so "Self" is skipped too.
      if (name == "self" || name == "cls") continue;
      if (used_as_word(body, common::to_u32(name))) continue;
      Json entry = Json::object();
      entry["function"] = detail::member_or(chunk, "name", nullptr);
      entry["param"] = name;
      entry["line"] = detail::member_or(chunk, "start_line", nullptr);
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

}  // namespace

Json CodingAPI::usage_analysis(std::string_view agent_id, std::string_view file_path) {
  std::lock_guard guard(lock_);
  // The same normalised form is compared with every other record's path, so the file's own calls
  // are never counted as external uses.
  const std::string target = common::normalize_path(file_path);
  const Json records = store_._load_agent_data(agent_id, "file_contexts");
  const Json* record = detail::find_record(records, target);
  if (record == nullptr) return detail::error_result("File not indexed: " + std::string(file_path));

  Json defined = Json::array();
  // Kept parallel to defined by index; the loop that builds unused pairs them by position.
  std::vector<std::string> defined_names;
  for (const Json& item : detail::list_member(*record, "chunks")) {
    const Json& chunk = detail::object_item(item, "chunk");
    if (!detail::is_function_like(chunk)) continue;
    const Json* name = detail::find_member(chunk, "name");
    if (name == nullptr || !name->is_string()) {
      // A stored function without a text name fails the whole analysis instead of being skipped.
      throw CorruptFileError("a stored function has no text \"name\"");
    }
    Json entry = Json::object();
    entry["name"] = *name;
    entry["line"] = detail::member_or(chunk, "start_line", nullptr);
    defined.push_back(std::move(entry));
    defined_names.push_back(name->get<std::string>());
  }

  // Names other stored files call through the name they import the file by (a package's
  // folder for its __init__.py), in the order first met.
  const std::string module = detail::imported_name(target);
  Json used_externally = Json::array();
  std::unordered_set<std::string> external;
  for (const Json& other : records) {
    if (common::normalize_path(detail::text_member(other, "file_path")) == target) continue;
    for (const Json& item : detail::list_member(other, "chunks")) {
      for (const Json& call : detail::list_member(detail::object_item(item, "chunk"), "calls")) {
        const std::string called = detail::text_member(detail::object_item(call, "call"), "target");
        // Only calls whose target names this file's module count.
        if (!detail::names_module(called, module)) continue;
        std::string short_form = detail::short_name(called);
        // The set keeps each short name once, and the list keeps the order in which they were
        // first met.
        if (external.insert(short_form).second) used_externally.push_back(std::move(short_form));
      }
    }
  }

  // Calls inside the file: through self by short name, others only by a defined name whole.
  const std::unordered_set<std::string> defined_set(defined_names.begin(), defined_names.end());
  std::unordered_set<std::string> internal;
  for (const Json& item : detail::list_member(*record, "chunks")) {
    for (const Json& call : detail::list_member(item, "calls")) {
      const std::string called = detail::text_member(detail::object_item(call, "call"), "target");
      // A call through self counts by its short name, whatever class it belongs to; any other call
      // counts only when its whole target equals a defined name.
      if (called.starts_with("self.")) {
        internal.insert(detail::short_name(called));
      } else if (defined_set.count(called)) {
        internal.insert(called);
      }
    }
  }

  Json unused = Json::array();
  for (std::size_t i = 0; i < defined.size(); ++i) {
    const std::string short_form = detail::short_name(defined_names[i]);
    // Matched by short name only, so defined functions that share a short name are reported unused
    // together or not at all.
    if (!external.count(short_form) && !internal.count(short_form)) unused.push_back(defined[i]);
  }

  Json result = Json::object();
  result["functions_defined"] = std::move(defined);
  result["functions_used_externally"] = std::move(used_externally);
  result["functions_unused"] = std::move(unused);
  result["parameters_unused"] = unused_parameters(*record);
  return result;
}

}  // namespace nurvex::coding::api
