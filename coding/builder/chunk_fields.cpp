/*
 * Reads fields of a chunk record for the builder. text_field and keyword_list treat a missing key
 * or a value common::truthy judges false as empty, and otherwise throw the InvalidInputError that
 * wrong_kind builds when the value is of the wrong kind. text_form_field checks no kind: it gives
 * any present value in the form common::text_form writes.
 */
#include "coding/builder/chunk_fields.hpp"

#include "common/errors.hpp"
#include "common/python.hpp"

namespace nurvex::coding::builder::detail {

namespace {

InvalidInputError wrong_kind(std::string_view key, std::string_view wanted) {
  return InvalidInputError("chunk field \"" + std::string(key) + "\" is not " +
                           std::string(wanted));
}

}  // namespace

std::string text_field(const common::Json& chunk, std::string_view key) {
  const common::Json* value = common::find_key(chunk, key);
  // The falsy test comes before the kind check, so a falsy value of any kind reads as "" instead
  // of throwing.
  if (value == nullptr || !common::truthy(*value)) return "";
  if (!value->is_string()) throw wrong_kind(key, "a text");
  return value->get<std::string>();
}

std::string text_form_field(const common::Json& chunk, std::string_view key) {
  const common::Json* value = common::find_key(chunk, key);
  if (value == nullptr) return "";
  return common::text_form(*value);
}

std::vector<std::string> keyword_list(const common::Json& chunk) {
  const common::Json* value = common::find_key(chunk, "keywords");
  if (value == nullptr || !common::truthy(*value)) return {};
  // A single text is taken as a one-item list: "auth" gives {"auth"}.
  if (value->is_string()) return {value->get<std::string>()};
  if (!value->is_array()) throw wrong_kind("keywords", "a list");
  std::vector<std::string> keywords;
  keywords.reserve(value->size());
  for (const auto& keyword : *value) {
    // One non-text item refuses the whole list; no partial list is returned.
    if (!keyword.is_string()) throw wrong_kind("keywords", "a list of texts");
    keywords.push_back(keyword.get<std::string>());
  }
  return keywords;
}

}  // namespace nurvex::coding::builder::detail
