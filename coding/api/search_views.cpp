/*
 * Builds the two optional views of a search result from its hits: call_chain renders each hit's
 * chunk and its calls as text lines, and purpose_groups files each hit under the first purpose
 * whose keyword occurs in its lowercased content and summary. A hit or call that is not an object
 * throws CorruptFileError.
 */
#include "coding/api/search_views.hpp"

#include <array>
#include <string>
#include <string_view>

#include "coding/api/module_names.hpp"
#include "coding/api/record_fields.hpp"
#include "common/errors.hpp"
#include "common/python.hpp"
#include "common/text.hpp"

namespace nurvex::coding::api::detail {

using common::Json;

namespace {

struct Purpose {
  const char* group;
  std::array<const char*, 9> keywords;  // unused places are null
};

// Tried in this order: when keywords of several rows occur, the earlier row wins.
constexpr std::array<Purpose, 4> PURPOSE_MAP = {{
    {"storage_operations",
     {"storage", "store", "save", "db", "database", "insert", "update", "delete", "filesystem"}},
    {"search_operations", {"search", "find", "query", "lookup", "retrieval", "retriever"}},
    {"encoding_operations", {"encoding", "encode", "embed", "vector", "token", "hash"}},
    {"llm_interactions", {"llm", "chat", "model", "prompt", "completion", "generate"}},
}};

// A hit without "chunk" uses an empty object, so the name and line fall back to their defaults.
const Json& hit_chunk(const Json& hit) {
  static const Json empty = Json::object();
  const Json* chunk = find_member(hit, "chunk");
  if (chunk == nullptr) return empty;
  return object_item(*chunk, "hit's chunk");
}

// The fallback is rendered just as a present value would be, so a missing "name" reads "unknown".
std::string text_or_none(const Json& obj, std::string_view key, const Json& fallback) {
  const Json* value = find_member(obj, key);
  return common::text_form(value == nullptr ? fallback : *value);
}

std::string_view group_of(const std::string& text) {
  for (const Purpose& purpose : PURPOSE_MAP) {
    for (const char* keyword : purpose.keywords) {
      // Keywords match anywhere in the text, so "feedback" holds "db" and lands in
      // storage_operations.
      if (keyword != nullptr && common::contains(text, keyword)) return purpose.group;
    }
  }
  return "other";
}

}  // namespace

Json call_chain(const Json& hits) {
  Json lines = Json::array();
  for (const Json& hit : hits) {
    const Json& chunk = hit_chunk(object_item(hit, "search hit"));
    // Only the last path part of the hit's file is shown.
    const std::string base = base_name(text_member(hit, "file_path"));
    lines.push_back(base + ":" + text_or_none(chunk, "name", "unknown") + " [line " +
                    text_or_none(chunk, "start_line", 0) + "]");
    for (const Json& item : list_member(chunk, "calls")) {
      const Json& call = object_item(item, "call");
      lines.push_back("  \u2192 " + text_or_none(call, "target", nullptr) + " [line " +
                      text_or_none(call, "line", nullptr) + "]");
    }
  }
  return lines;
}

Json purpose_groups(const Json& hits) {
  Json groups = Json::object();
  // Every group key is created up front, so an empty group still appears as an empty list.
  for (const Purpose& purpose : PURPOSE_MAP) groups[purpose.group] = Json::array();
  groups["other"] = Json::array();
  for (const Json& hit : hits) {
    const Json& chunk = hit_chunk(object_item(hit, "search hit"));
    const std::string text =
        common::to_lower(text_member(chunk, "content") + " " + text_member(chunk, "summary"));
    groups[std::string(group_of(text))].push_back(hit);
  }
  return groups;
}

}  // namespace nurvex::coding::api::detail
