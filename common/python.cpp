/*
 * Python semantics over JSON values and doubles: truthiness, keyed access with fallbacks, slicing
 * with negative bounds, round, int and floor division, and str/repr text forms. Each case where
 * Python would raise an error here throws InvalidInputError instead. The get_* helpers go through
 * find_key, so a member holding null counts as missing. text_form and quoted_form call each other
 * to write nested arrays and objects.
 */
#include "common/python.hpp"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/errors.hpp"
#include "common/json_int64.hpp"

namespace nurvex::common {

// --- Truthiness and keys -------------------------------------------------------------------

bool truthy(const Json& value) {
  // Null and any type not listed are false.
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;  // NaN is true, as in Python
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !value.empty();
    default:
      return false;
  }
}

// A member that holds null is treated as absent here, so get_* returns its fallback; find_member
// and member_or return the null itself.
const Json* find_key(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json* find_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

Json member_or(const Json& obj, std::string_view key, const Json& fallback) {
  const Json* value = find_member(obj, key);
  return value == nullptr ? fallback : *value;
}

std::string get_string(const Json& obj, std::string_view key, std::string_view fallback) {
  const Json* value = find_key(obj, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::string(fallback);
}

std::int64_t get_int(const Json& obj, std::string_view key, std::int64_t fallback) {
  const Json* value = find_key(obj, key);
  if (!value) return fallback;
  return json_int64(*value).value_or(fallback);
}

double get_number(const Json& obj, std::string_view key, double fallback) {
  const Json* value = find_key(obj, key);
  if (!value) return fallback;
  // An integer above 2^53 loses precision when read as a double.
  if (value->is_number()) return value->get<double>();
  if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
  return fallback;
}

bool get_bool(const Json& obj, std::string_view key, bool fallback) {
  const Json* value = find_key(obj, key);
  if (value && value->is_boolean()) return value->get<bool>();
  return fallback;
}

const Json& get_array(const Json& obj, std::string_view key) {
  // The static empty value is returned by reference, so a missing key never yields a reference to
  // a temporary.
  static const Json empty = Json::array();
  const Json* value = find_key(obj, key);
  return value && value->is_array() ? *value : empty;
}

const Json& get_object(const Json& obj, std::string_view key) {
  static const Json empty = Json::object();
  const Json* value = find_key(obj, key);
  return value && value->is_object() ? *value : empty;
}

// --- Slicing -------------------------------------------------------------------------------

namespace {

// Example with length 5: -2 becomes 3, -7 becomes 0, and 9 becomes 5.
std::size_t resolve_bound(long long bound, std::size_t length) {
  const auto len = static_cast<long long>(length);
  if (bound < 0) bound = bound < -len ? 0 : bound + len;
  return static_cast<std::size_t>(bound > len ? len : bound);
}

}  // namespace

SliceBounds slice_bounds(std::size_t length, std::optional<long long> start,
                         std::optional<long long> stop) {
  const std::size_t begin = start ? resolve_bound(*start, length) : 0;
  const std::size_t end = stop ? resolve_bound(*stop, length) : length;
  // A start past the stop gives an empty range: [3:1] on length 5 yields begin 3 and end 3.
  return {begin, end < begin ? begin : end};
}

Json slice(const Json& array, std::optional<long long> start, std::optional<long long> stop) {
  Json out = Json::array();
  if (!array.is_array()) return out;
  const auto b = slice_bounds(array.size(), start, stop);
  for (std::size_t i = b.begin; i < b.end; ++i) out.push_back(array[i]);
  return out;
}

// --- Numbers -------------------------------------------------------------------------------

namespace {

// Beyond these, round() leaves x alone or gives a signed zero (as CPython does).
constexpr int NDIGITS_MAX = static_cast<int>((DBL_MANT_DIG - DBL_MIN_EXP) * 0.30103);
// 0.30103 approximates log10 of 2, so the two limits come to 323 and -308 digits.
constexpr int NDIGITS_MIN = -static_cast<int>((DBL_MAX_EXP + 1) * 0.30103);

// Only an overflow to infinity is an error; an ERANGE underflow with a tiny result is returned as
// it is.
double parse_rounded(const char* text) {
  errno = 0;
  const double result = std::strtod(text, nullptr);
  if (errno == ERANGE && std::isinf(result)) {
    throw InvalidInputError("rounded value too large to represent");
  }
  return result;
}

// Rounds |x| to a multiple of 10^places (places > 0) on its exact decimal digits, ties to even.
double round_to_tens(double x, int places) {
  // This works on the exact decimal digits of the integer part, because dividing by 10^places in
  // binary would round. Example, places 1: 25 gives head "2" and tail "5", a tie with no fraction,
  // 2 is even, so the result is 20; 35 gives 40; 25.1 is above the tie and gives 30.
  double int_part = 0.0;
  const double frac_part = std::modf(std::fabs(x), &int_part);
  // DBL_MAX has 309 integer digits, which fit in this buffer.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", int_part);  // exact: int_part is integral
  std::string digits(buffer);
  const auto k = static_cast<std::size_t>(places);
  // Padding leaves at least one head digit: 4 with places 2 becomes "004", with head "0" and tail
  // "04".
  if (digits.size() < k + 1) digits.insert(0, k + 1 - digits.size(), '0');
  const std::size_t head_len = digits.size() - k;
  const std::string tail = digits.substr(head_len);
  std::string head = digits.substr(0, head_len);

  const std::string half = "5" + std::string(k - 1, '0');
  const int cmp = tail.compare(half);
  bool up = cmp > 0 || (cmp == 0 && frac_part != 0.0);
  if (cmp == 0 && frac_part == 0.0) up = (head.back() - '0') % 2 == 1;
  if (up) {
    std::size_t i = head.size();
    while (i > 0 && head[i - 1] == '9') head[--i] = '0';
    if (i == 0) {
      head.insert(0, 1, '1');
    } else {
      ++head[i - 1];
    }
  }
  // The sign comes from signbit, so -4 rounded to tens gives -0.0.
  const std::string text = (std::signbit(x) ? "-" : "") + head + "e" + std::to_string(places);
  return parse_rounded(text.c_str());
}

}  // namespace

double py_round(double x, int ndigits) {
  if (!std::isfinite(x)) return x;
  if (ndigits > NDIGITS_MAX) return x;
  // 0.0 * x keeps the sign of x.
  if (ndigits < NDIGITS_MIN) return 0.0 * x;
  if (ndigits < 0) return round_to_tens(x, -ndigits);
  // glibc prints the exact binary value correctly rounded (ties to even).
  const int size = std::snprintf(nullptr, 0, "%.*f", ndigits, x);
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.*f", ndigits, x);
  return parse_rounded(text.c_str());
}

namespace {

std::int64_t to_int64(double integral) {
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (integral >= 9223372036854775808.0 || integral < -9223372036854775808.0) {
    throw InvalidInputError("integer too large to represent");
  }
  return static_cast<std::int64_t>(integral);
}

void check_finite(double x) {
  if (std::isnan(x)) throw InvalidInputError("cannot convert float NaN to integer");
  if (std::isinf(x)) throw InvalidInputError("cannot convert float infinity to integer");
}

}  // namespace

std::int64_t py_round_int(double x) {
  check_finite(x);
  // nearbyint follows the current rounding mode, so this relies on the mode being the default.
  return to_int64(std::nearbyint(x));  // the default rounding mode rounds ties to even
}

std::int64_t py_int(double x) {
  check_finite(x);
  return to_int64(std::trunc(x));
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  if (b == 0) throw InvalidInputError("integer division or modulo by zero");
  // INT64_MIN / -1 would overflow, so -1 is handled apart. Example of the general path: -7 / 2
  // truncates to -3, the remainder is nonzero and the signs differ, so the result is -4.
  if (b == -1) {
    if (a == std::numeric_limits<std::int64_t>::min()) {
      throw InvalidInputError("integer too large to represent");
    }
    return -a;
  }
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  if (b == 0) throw InvalidInputError("integer division or modulo by zero");
  // For b == -1 the result is 0, which also avoids the overflow of INT64_MIN % -1. Example: -7 mod
  // 2 gives r = -1, the signs differ, so the result is 1.
  if (b == -1) return 0;
  std::int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// --- Text form -----------------------------------------------------------------------------

std::string quote_text(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Single quotes are used unless the text holds a single quote and no double quote; only the
  // chosen quote character is escaped.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == quote) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      // Other ASCII control characters as Python's repr writes them.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

std::string quoted_form(const Json& value) {
  // Strings nested in arrays and objects are quoted, while a top-level string from text_form stays
  // bare.
  if (value.is_string()) return quote_text(value.get_ref<const std::string&>());
  return text_form(value);
}

std::string text_form(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::null:
      return "None";
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return python_float_text(value.get<double>());
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        out += quoted_form(item);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += quote_text(key);
        out += ": ";
        out += quoted_form(item);
      }
      return out + "}";
    }
    default:
      // Binary values and discarded values never come from our JSON; nlohmann's text will do.
      return value.dump();
  }
}

}  // namespace nurvex::common
