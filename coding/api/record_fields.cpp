/*
 * Reads members of stored records and collects their chunk keys, throwing CorruptFileError when a
 * present member has the wrong kind. The table overloads use precomputed summaries and fall back
 * to the record readers for records whose chunks are not a list.
 */
#include "coding/api/record_fields.hpp"

#include <iterator>

#include "coding/models/chunk_key.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"

namespace nurvex::coding::api::detail {

namespace {

[[noreturn]] void wrong_kind(std::string_view key, std::string_view kind) {
  throw CorruptFileError("stored \"" + std::string(key) + "\" is not " + std::string(kind));
}

const Json& empty_list() {
  // A shared static empty list lets a missing key still return a reference.
  static const Json empty = Json::array();
  return empty;
}

}  // namespace

std::string text_member(const Json& obj, std::string_view key, std::string_view fallback) {
  const Json* value = find_member(obj, key);
  if (value == nullptr) return std::string(fallback);
  if (!value->is_string()) wrong_kind(key, "text");
  return value->get<std::string>();
}

const Json& list_member(const Json& obj, std::string_view key) {
  const Json* value = find_member(obj, key);
  if (value == nullptr) return empty_list();
  if (!value->is_array()) wrong_kind(key, "a list");
  return *value;
}

Json* mutable_list_member(Json& obj, std::string_view key) {
  // A non-object record gives nullptr rather than an error, as a missing key does.
  if (!obj.is_object()) return nullptr;
  const auto found = obj.find(key);
  if (found == obj.end()) return nullptr;
  if (!found->is_array()) wrong_kind(key, "a list");
  return &*found;
}

bool is_function_like(const Json& chunk) {
  const Json* type = find_member(chunk, "type");
  // A non-text "type" simply compares unequal, so the chunk is not function-like.
  return type != nullptr && (*type == "function" || *type == "method");
}

const Json& object_item(const Json& item, std::string_view what) {
  if (!item.is_object()) {
    throw CorruptFileError("a stored " + std::string(what) + " is not a dictionary");
  }
  return item;
}

std::vector<std::string> chunk_keys(const Json& record) {
  std::vector<std::string> ids;
  for (const Json& chunk : list_member(record, "chunks")) {
    std::string id = models::chunk_key(chunk);
    // Chunks whose key comes back empty add no id.
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

std::vector<std::string> all_chunk_keys(const Json& records) {
  std::vector<std::string> ids;
  for (const Json& record : records) {
    std::vector<std::string> own = chunk_keys(record);
    ids.insert(ids.end(), own.begin(), own.end());
  }
  return ids;
}

std::vector<std::string> chunk_keys(const store::RecordTable& records, std::size_t index) {
  const store::RecordSummary& summary = records.summary(index);
  // Missing, null or not a list: the record itself says which (and fails as it does).
  if (summary.chunks_kind != 1) return chunk_keys(*records.record(index));
  std::vector<std::string> ids;
  for (const store::ChunkSummary& chunk : summary.chunks) {
    if (!chunk.key.empty()) ids.emplace_back(chunk.key);
  }
  return ids;
}

std::vector<std::string> all_chunk_keys(const store::RecordTable& records) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::vector<std::string> own = chunk_keys(records, i);
    ids.insert(ids.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  }
  return ids;
}

const Json* find_record(const Json& records, std::string_view normalised_path) {
  for (const Json& record : records) {
    // text_member throws on a non-text "file_path", so a corrupt record ahead of the match stops
    // the search.
    if (common::normalize_path(text_member(record, "file_path")) == normalised_path) {
      return &record;
    }
  }
  return nullptr;
}

Json* find_record(Json& records, std::string_view normalised_path) {
  // The const overload does the search; casting the result back is allowed because the caller's
  // list is itself non-const.
  return const_cast<Json*>(find_record(static_cast<const Json&>(records), normalised_path));
}

}  // namespace nurvex::coding::api::detail
