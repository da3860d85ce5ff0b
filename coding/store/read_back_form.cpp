/*
 * Brings a JSON value, in place, into the form that writing it and parsing it back would give.
 * make_form walks the value depth-first: it rewrites numbers to their read-back types and checks
 * strings and keys for UTF-8. Objects with a repeated key, nesting past a fixed depth, and binary
 * or discarded values all return false.
 */
#include "coding/store/read_back_form.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/text.hpp"

namespace nurvex::coding::store::detail {

namespace {

// Well below the parser's own limit: deeper values are simply not taken as snapshots.
constexpr int MAX_DEPTH = 500;
// Objects up to this size are checked for repeated keys pair by pair.
constexpr std::size_t SMALL_OBJECT = 32;

bool has_repeated_key(const Json& object) {
  // Small objects are compared pair by pair, which costs at most 32·31/2 = 496 key comparisons and
  // avoids building a set. Larger objects use a hash set of key views.
  if (object.size() <= SMALL_OBJECT) {
    for (auto a = object.begin(); a != object.end(); ++a) {
      for (auto b = std::next(a); b != object.end(); ++b) {
        if (a.key() == b.key()) return true;
      }
    }
    return false;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!seen.insert(it.key()).second) return true;
  }
  return false;
}

bool make_form(Json& value, int depth) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_unsigned:
      return true;
    case Json::value_t::number_integer:
      // A signed 5 becomes unsigned 5, which is what the parser gives for any non-negative integer
      // literal; negative values stay signed.
      if (const std::int64_t n = value.get<std::int64_t>(); n >= 0) {
        value = static_cast<std::uint64_t>(n);
      }
      return true;
    case Json::value_t::number_float:
      // Every NaN is replaced with std::nan(""), so all NaNs compare as the same payload.
      if (std::isnan(value.get<double>())) value = std::nan("");
      return true;
    case Json::value_t::string:
      return common::is_valid_utf8(value.get_ref<const std::string&>());
    case Json::value_t::array:
      // Depth counts containers from the root, so an array or object at depth 500 or deeper fails
      // the whole value.
      if (depth >= MAX_DEPTH) return false;
      for (Json& item : value) {
        if (!make_form(item, depth + 1)) return false;
      }
      return true;
    case Json::value_t::object:
      if (depth >= MAX_DEPTH || has_repeated_key(value)) return false;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!common::is_valid_utf8(it.key()) || !make_form(it.value(), depth + 1)) return false;
      }
      return true;
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return false;
  }
  // No case falls through to here; it only gives the function a return value on every path.
  return false;
}

}  // namespace

bool make_read_back_form(Json& value) { return make_form(value, 0); }

}  // namespace nurvex::coding::store::detail
