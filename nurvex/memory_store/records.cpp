/*
 * Builds the JSON records that the store keeps, from field values given by a caller or an import.
 * Small helpers turn each field into its stored form: a null field becomes a default, and a value
 * of the wrong JSON type throws InvalidInputError naming the field. make_memory_record applies
 * them in a fixed key order, and check_tool_values then checks the memory's values.
 * memory_fields_from_json pulls the fields out of an imported object, and embedding_text picks the
 * text that a memory is embedded by. Document, checkpoint and log records copy their fields as
 * given, with only metadata checked.
 */
#include "nurvex/memory_store/records.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/errors.hpp"
#include "common/python.hpp"

namespace nurvex::memory_store {

namespace {

// A null becomes the fallback, a text passes unchanged, and any other type, a number included, is
// refused.
Json text_field(const Json& value, const char* name, const char* fallback) {
  if (value.is_null()) return fallback;
  if (!value.is_string()) throw InvalidInputError(std::string(name) + " must be a text");
  return value;
}

Json list_field(const Json& value, const char* name) {
  if (value.is_null()) return Json::array();
  if (!value.is_array()) throw InvalidInputError(std::string(name) + " must be a list");
  return value;
}

// Persons, keywords and entities are matched, listed and compared as texts by their readers.
Json text_list_field(const Json& value, const char* name) {
  // Errors name the element, e.g. keywords ["a", 3] throws "keywords[1] must be a text".
  Json list = list_field(value, name);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_string()) {
      throw InvalidInputError(std::string(name) + "[" + std::to_string(i) + "] must be a text");
    }
  }
  return list;
}

Json object_field(const Json& value, const char* name) {
  if (value.is_null()) return Json::object();
  if (!value.is_object()) throw InvalidInputError(std::string(name) + " must be an object");
  return value;
}

// Any JSON number passes, integers included; its range is checked later by check_tool_values.
Json number_field(const Json& value, const char* name, double fallback) {
  if (value.is_null()) return fallback;
  if (!value.is_number()) throw InvalidInputError(std::string(name) + " must be a number");
  return value;
}

}  // namespace

// A wrong field throws in key order, so content is reported before keywords; the defaults are
// "semantic" for memory_type and 0.5 for importance.
Json make_memory_record(const MemoryFields& fields, std::string id, std::string created_at) {
  Json record = Json::object();
  record["id"] = std::move(id);
  record["content"] = text_field(fields.content, "content", "");
  record["lossless_restatement"] =
      text_field(fields.lossless_restatement, "lossless_restatement", "");
  record["memory_type"] = text_field(fields.memory_type, "memory_type", "semantic");
  record["keywords"] = text_list_field(fields.keywords, "keywords");
  record["persons"] = text_list_field(fields.persons, "persons");
  record["entities"] = text_list_field(fields.entities, "entities");
  record["topic"] = text_field(fields.topic, "topic", "");
  record["importance"] = number_field(fields.importance, "importance", 0.5);
  record["metadata"] = object_field(fields.metadata, "metadata");
  record["created_at"] = std::move(created_at);
  return record;
}

// Builds a record only for its type checks and discards it, so the id and time passed do not
// matter.
void check_memory_fields(const MemoryFields& fields) { make_memory_record(fields, "", ""); }

// Expects a record from make_memory_record, where memory_type is always a text and importance a
// number. The error lists every allowed type.
void check_tool_values(const Json& record) {
  const Json& type = record["memory_type"];
  if (std::find(MEMORY_TYPES.begin(), MEMORY_TYPES.end(), type.get_ref<const std::string&>()) ==
      MEMORY_TYPES.end()) {
    std::string listed;
    for (const char* name : MEMORY_TYPES)
      listed += (listed.empty() ? "" : ", ") + common::quote_text(name);
    throw InvalidInputError("memory_type must be one of " + listed + ", not " +
                            common::quote_text(type.get_ref<const std::string&>()));
  }
  const double importance = record["importance"].get<double>();
  // Tested first because NaN compares false to both bounds below and would otherwise pass the
  // range test.
  if (!std::isfinite(importance)) {
    throw InvalidInputError("importance must be a finite number from 0 to 1");
  }
  // Both ends are allowed: 0 and 1 pass, while 1.5 or -0.1 are refused.
  if (importance < 0.0 || importance > 1.0) {
    throw InvalidInputError("importance must be from 0 to 1, not " +
                            common::text_form(record["importance"]));
  }
}

MemoryFields memory_fields_from_json(const Json& object) {
  auto field = [&object](std::string_view key) -> Json {
    const Json* value = common::find_key(object, key);
    // A missing key gives a null, so the field's default applies exactly as it would for an
    // explicit null.
    return value ? *value : Json();
  };
  return {.content = field("content"),
          .lossless_restatement = field("lossless_restatement"),
          .memory_type = field("memory_type"),
          .keywords = field("keywords"),
          .persons = field("persons"),
          .entities = field("entities"),
          .topic = field("topic"),
          .importance = field("importance"),
          .metadata = field("metadata")};
}

// E.g. an empty restatement with content "x" gives "x"; when both are empty, embed_records embeds
// nothing for the record.
std::optional<std::string> embedding_text(const Json& record) {
  std::string text = common::get_string(record, "lossless_restatement");
  if (text.empty()) text = common::get_string(record, "content");
  if (text.empty()) return std::nullopt;
  return text;
}

Json make_document_record(const DocumentFields& fields, std::string id, std::string created_at) {
  Json record = Json::object();
  record["id"] = std::move(id);
  record["filename"] = fields.filename;
  record["content"] = fields.content;
  record["content_type"] = fields.content_type;
  // Derived from the content rather than taken from the caller.
  record["size_bytes"] = fields.content.size();
  record["created_at"] = std::move(created_at);
  record["metadata"] = object_field(fields.metadata, "metadata");
  return record;
}

Json make_checkpoint_record(const CheckpointFields& fields, std::string id,
                            std::string created_at) {
  Json record = Json::object();
  record["id"] = std::move(id);
  record["name"] = fields.name;
  record["checkpoint_type"] = fields.checkpoint_type;
  record["description"] = fields.description;
  record["metadata"] = object_field(fields.metadata, "metadata");
  record["created_at"] = std::move(created_at);
  return record;
}

Json make_log_record(std::string id, std::string created_at, std::string_view action,
                     Json details) {
  Json record = Json::object();
  record["id"] = std::move(id);
  record["created_at"] = std::move(created_at);
  record["action"] = std::string(action);
  record["details"] = std::move(details);
  return record;
}

}  // namespace nurvex::memory_store
