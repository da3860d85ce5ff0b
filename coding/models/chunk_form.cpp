/*
 * Checks chunk dictionaries before they are stored, and throws an InvalidInputError that names the
 * chunk and the member at the first fault. check_chunks labels each list item by its index and
 * passes it to check_chunk. check_chunk checks how deep every member nests, then the text, number,
 * keyword and call members that every chunk shares. Only for function or method chunks does it go
 * on to check the name, the parameters and the start line. Each helper returns quietly when its
 * member is absent, so a missing member fails only where a check says it is required.
 */
#include "coding/models/chunk_form.hpp"

#include <string_view>

#include "common/errors.hpp"
#include "common/python.hpp"

namespace nurvex::coding::models {

namespace {

using common::Json;

// Marked noreturn so a failing branch can end with it. The message reads like `chunk 2: member
// "keywords" is not a list`.
[[noreturn]] void refuse(const std::string& which, std::string_view member,
                         std::string_view fault) {
  throw InvalidInputError(which + ": member \"" + std::string(member) + "\" " + std::string(fault));
}

// The analyses treat these two types as functions: they read a name, parameters and a line.
bool is_function_like(const Json& chunk) {
  const Json* type = common::find_member(chunk, "type");
  return type != nullptr && (*type == "function" || *type == "method");
}

// Runs before every other check, so no later check walks into a value that is too deep. Only
// top-level members are visited, and each one is measured against the limit.
void check_nesting(const Json& chunk, const std::string& which) {
  for (auto it = chunk.begin(); it != chunk.end(); ++it) {
    if (common::json_deeper_than(it.value(), MAX_CHUNK_MEMBER_DEPTH)) {
      refuse(which, it.key(),
             "is nested deeper than " + std::to_string(MAX_CHUNK_MEMBER_DEPTH) + " levels");
    }
  }
}

void check_text(const Json& chunk, std::string_view key, const std::string& which,
                bool null_allowed) {
  const Json* value = common::find_member(chunk, key);
  // An absent member passes. Null passes only where the caller allows it, as for the name of a
  // chunk that is not a function.
  if (value == nullptr || value->is_string() || (null_allowed && value->is_null())) return;
  refuse(which, key, "is not text");
}

// Numbers, booleans (which count as 0 and 1) and null.
void check_number(const Json& chunk, std::string_view key, const std::string& which) {
  const Json* value = common::find_key(chunk, key);
  // Booleans are accepted alongside numbers because the stored form counts them as 0 and 1.
  if (value == nullptr || value->is_number() || value->is_boolean()) return;
  refuse(which, key, "is not a number");
}

void check_keywords(const Json& chunk, const std::string& which, KeywordsForm form) {
  const Json* value = common::find_member(chunk, "keywords");
  if (value == nullptr || value->is_null()) return;
  // In supplied form, a lone text or any value common::truthy rejects passes as it is, because
  // ingestion converts it. In stored form these still have to be a list.
  if (form == KeywordsForm::Supplied && (value->is_string() || !common::truthy(*value))) return;
  if (!value->is_array()) refuse(which, "keywords", "is not a list");
  // Every item must be text. A truthy value that is not a list, such as a number, gets past the
  // supplied-form shortcut and is refused by the list check.
  for (const Json& keyword : *value) {
    if (!keyword.is_string()) refuse(which, "keywords", "holds an item that is not text");
  }
}

// A list of dictionaries (when present), each of whose `key` is text; present when `required`.
void check_entries(const Json& chunk, std::string_view member, const std::string& which,
                   std::string_view key, bool required) {
  const Json* entries = common::find_member(chunk, member);
  if (entries == nullptr) return;
  if (!entries->is_array()) refuse(which, member, "is not a list");
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Json& entry = (*entries)[i];
    const std::string item = "item " + std::to_string(i);
    if (!entry.is_object()) refuse(which, member, item + " is not a dictionary");
    const Json* value = common::find_member(entry, key);
    // An absent key fails only when it is required, but a present key must be text either way. So
    // a "calls" entry may leave out "target" but may not hold a number there.
    if (value == nullptr ? required : !value->is_string()) {
      refuse(which, member, item + " has no text \"" + std::string(key) + "\"");
    }
  }
}

}  // namespace

void check_chunk(const Json& chunk, const std::string& which, KeywordsForm keywords) {
  if (!chunk.is_object()) throw InvalidInputError(which + " is not a dictionary");
  check_nesting(chunk, which);

  check_text(chunk, "content", which, false);
  check_text(chunk, "summary", which, false);
  check_text(chunk, "type", which, false);
  check_number(chunk, "token_count", which);
  check_keywords(chunk, which, keywords);
  check_entries(chunk, "calls", which, "target", false);

  const bool function_like = is_function_like(chunk);
  // Non-function chunks may carry a null name. For functions, null is refused here and absence by
  // the check below.
  check_text(chunk, "name", which, !function_like);
  if (!function_like) return;
  if (common::find_member(chunk, "name") == nullptr) refuse(which, "name", "is missing");
  check_entries(chunk, "parameters", which, "name", true);
  // Parameters and the start line are checked only for the two types that the analyses read as
  // functions.
  check_number(chunk, "start_line", which);
}

void check_chunks(const Json& chunks, KeywordsForm keywords) {
  if (!chunks.is_array()) throw InvalidInputError("chunks must be a list of chunk dictionaries");
  // The label uses the zero-based index. The first bad chunk stops the whole list.
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    check_chunk(chunks[i], "chunk " + std::to_string(i), keywords);
  }
}

}  // namespace nurvex::coding::models
