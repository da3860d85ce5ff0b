#pragma once
// Python semantics that the stored formats and reports depend on, in one place each.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace nurvex::common {

// --- Truthiness and "a missing key reads as empty" ----------------------------------------

// bool(value): null, false, 0, 0.0, "", [] and {} are false.
bool truthy(const Json& value);

// The value under key when obj is an object holding it and it is not null; else nullptr.
// Never inserts, never throws.
const Json* find_key(const Json& obj, std::string_view key);

// dict.get as the stored records are read: the value under key when obj is an object holding
// it, null included; else nullptr (find_member) or the fallback (member_or).
const Json* find_member(const Json& obj, std::string_view key);
Json member_or(const Json& obj, std::string_view key, const Json& fallback);

// Typed reads with a default: missing, null or a value of another type gives the default.
// (get_int accepts an integral number that fits int64, not a float or a boolean; get_number
// accepts any number and booleans as 0/1; get_bool only a boolean.)
std::string get_string(const Json& obj, std::string_view key, std::string_view fallback = "");
std::int64_t get_int(const Json& obj, std::string_view key, std::int64_t fallback = 0);
double get_number(const Json& obj, std::string_view key, double fallback = 0.0);
bool get_bool(const Json& obj, std::string_view key, bool fallback = false);
// The array or object under key, or an empty one.
const Json& get_array(const Json& obj, std::string_view key);
const Json& get_object(const Json& obj, std::string_view key);

// --- Slicing -------------------------------------------------------------------------------

// Resolves Python slice bounds seq[start:stop] for a sequence of this length into [begin, end).
struct SliceBounds {
  std::size_t begin;
  std::size_t end;
};
SliceBounds slice_bounds(std::size_t length, std::optional<long long> start,
                         std::optional<long long> stop);

template <typename T>
std::vector<T> slice(const std::vector<T>& items, std::optional<long long> start,
                     std::optional<long long> stop = std::nullopt) {
  const auto b = slice_bounds(items.size(), start, stop);
  return std::vector<T>(items.begin() + static_cast<std::ptrdiff_t>(b.begin),
                        items.begin() + static_cast<std::ptrdiff_t>(b.end));
}
// Slice of a JSON array (a non-array gives an empty array).
Json slice(const Json& array, std::optional<long long> start,
           std::optional<long long> stop = std::nullopt);

// --- Numbers -------------------------------------------------------------------------------

// round(x, n): correctly rounded, ties to even on the exact binary value; n may be negative
// (round(150.0, -2) == 200.0). NaN and infinities come back unchanged, the sign of a zero result
// is kept (round(-0.4) == -0.0), and a result beyond the double range throws InvalidInputError.
double py_round(double x, int ndigits);
// round(x) with no digits: an integer, ties to even (InvalidInputError for NaN, infinity or a
// value outside int64).
std::int64_t py_round_int(double x);
// int(x) for a float: truncation toward zero (throws InvalidInputError for NaN, infinity or a
// value outside int64).
std::int64_t py_int(double x);
// Python's // and % on integers (floor division, result sign follows the divisor).
// A zero divisor, or a quotient outside int64, throws InvalidInputError.
std::int64_t floor_div(std::int64_t a, std::int64_t b);
std::int64_t floor_mod(std::int64_t a, std::int64_t b);

// --- Text form of a value (Python's str, with repr for items inside containers) ----------

// A text is itself; null is "None"; booleans "True"/"False"; integers their digits; floats
// python_float_text; lists "[" + quoted items joined by ", " + "]"; objects "{" + "key: value"
// with quoted forms joined by ", " + "}".
std::string text_form(const Json& value);
// The quoted form: texts as Python's repr (single quotes, double when the text holds ' and no ",
// backslash escapes for \\, the quote, \n, \r, \t, other ASCII control characters and DEL
// as \xNN); other characters, non-ASCII included, stay as they are. Anything else: its text form.
std::string quoted_form(const Json& value);
std::string quote_text(std::string_view text);

}  // namespace nurvex::common
