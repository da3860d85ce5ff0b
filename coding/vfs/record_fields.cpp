/*
 * Reads members of stored JSON records as text or integers and adds up numeric members. A present
 * member of the wrong kind counts as a corrupt file, while a missing member gives the default, and
 * a boolean counts as 0 or 1.
 */
#include "coding/vfs/record_fields.hpp"

#include "common/errors.hpp"
#include "common/json_int64.hpp"
#include "common/python.hpp"

namespace nurvex::coding::vfs::detail {

namespace {

[[noreturn]] void wrong_kind(std::string_view key, std::string_view expected) {
  throw CorruptFileError("stored member \"" + std::string(key) + "\" is not " +
                         std::string(expected));
}

double as_double(const Json& number) {
  if (number.is_boolean()) return number.get<bool>() ? 1.0 : 0.0;
  return number.get<double>();
}

}  // namespace

std::string text_member(const Json& record, std::string_view key, std::string_view fallback) {
  const Json* value = common::find_member(record, key);
  if (value == nullptr) return std::string(fallback);
  if (!value->is_string()) wrong_kind(key, "text");
  return value->get<std::string>();
}

std::int64_t integer_member(const Json& record, std::string_view key) {
  const Json* value = common::find_member(record, key);
  if (value == nullptr) return 0;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (const auto integer = common::json_int64(*value)) return *integer;
  // A float that py_int rejects falls through to the corrupt-member error instead of escaping as
  // InvalidInputError.
  if (value->is_number_float()) {
    try {
      return common::py_int(value->get<double>());
    } catch (const InvalidInputError&) {
    }
  }
  wrong_kind(key, "a number that fits an integer");
}

void add_number_member(Json& total, const Json& record, std::string_view key) {
  const Json* value = common::find_member(record, key);
  if (value == nullptr) return;
  if (!value->is_number() && !value->is_boolean()) wrong_kind(key, "a number");
  // A boolean becomes 0 or 1 so it adds up as an integer.
  const Json number = value->is_boolean() ? Json(value->get<bool>() ? 1 : 0) : *value;
  const auto left = common::json_int64(total);
  const auto right = common::json_int64(number);
  std::int64_t sum = 0;
  // The total stays an integer only when both sides are integers and the sum does not overflow: 2
  // plus 3 gives 5, but 2 plus 0.5, or INT64_MAX plus 1, gives a float.
  if (left && right && !__builtin_add_overflow(*left, *right, &sum)) {
    total = sum;
  } else {
    total = as_double(total) + as_double(number);
  }
}

}  // namespace nurvex::coding::vfs::detail
