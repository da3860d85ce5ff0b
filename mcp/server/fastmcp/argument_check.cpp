/*
 * Checks a tool's input schema once for the keywords the checker relies on, then checks each
 * call's arguments by walking schema and value together. check_value recurses into array items and
 * object properties and builds a dotted path with indices for messages. It may rewrite the value
 * in place, turning whole floats into integers. check_arguments therefore works on a copy and
 * fills top-level defaults only after checking. Every argument failure goes through reject as an
 * INVALID_PARAMS McpError, so checking stops at the first problem.
 */
#include "mcp/server/fastmcp/argument_check.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.hpp"

namespace nurvex::mcp::server::fastmcp {

namespace {

using types::Json;

constexpr std::array<std::string_view, 7> TYPE_NAMES = {"string", "integer", "number", "boolean",
                                                        "array",  "object",  "null"};

bool is_type_name(const Json& name) {
  if (!name.is_string()) return false;
  for (auto known : TYPE_NAMES) {
    if (name.get_ref<const std::string&>() == known) return true;
  }
  return false;
}

// Anything not matched above is tested as null. An integer such as 5 also fits "number", since
// is_number holds for integers.
bool has_type(const Json& value, const std::string& type) {
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  return value.is_null();
}

// Integer is tested before number, so 5 reads "an integer" and 5.5 reads "a number".
std::string kind_of(const Json& value) {
  if (value.is_string()) return "a string";
  if (value.is_number_integer()) return "an integer";
  if (value.is_number()) return "a number";
  if (value.is_boolean()) return "a boolean";
  if (value.is_array()) return "an array";
  if (value.is_object()) return "an object";
  return "null";
}

// "an integer", "a string or null" for the schema's type keyword.
std::string wanted_types(const Json& type) {
  auto one = [](const std::string& name) {
    const bool vowel = name == "integer" || name == "array" || name == "object";
    return name == "null" ? name : std::string(vowel ? "an " : "a ") + name;
  };
  if (type.is_string()) return one(type.get<std::string>());
  std::string text;
  for (std::size_t i = 0; i < type.size(); ++i) {
    // Commas between the earlier types and "or" before the last: ["string","integer","null"] gives
    // "a string, an integer or null".
    if (i > 0) text += i + 1 == type.size() ? " or " : ", ";
    text += one(type[i].get<std::string>());
  }
  return text;
}

bool admits(const Json& type, const std::string& name) {
  if (type.is_string()) return type.get_ref<const std::string&>() == name;
  for (const auto& listed : type) {
    if (listed.get_ref<const std::string&>() == name) return true;
  }
  return false;
}

// JSON Schema counts a number whose fraction is zero (5.0) as an integer.
bool whole_float(const Json& value) {
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  // isfinite is tested first because trunc of infinity equals infinity: 5.0 counts, while 5.5 and
  // Infinity do not.
  return std::isfinite(number) && std::trunc(number) == number;
}

void check_schema(const Json& schema, const std::string& where) {
  if (!schema.is_object()) throw InvalidInputError("schema of " + where + " must be a JSON object");
  if (const auto type = schema.find("type"); type != schema.end()) {
    // An empty type list counts as unknown, and so does a list holding any name that is not a
    // type.
    const bool named = type->is_array() ? !type->empty() : is_type_name(*type);
    bool all_known = named;
    if (type->is_array()) {
      for (const auto& name : *type) all_known = all_known && is_type_name(name);
    }
    if (!all_known) throw InvalidInputError("schema of " + where + " has an unknown \"type\"");
  }
  if (const auto properties = schema.find("properties"); properties != schema.end()) {
    if (!properties->is_object()) throw InvalidInputError("\"properties\" of " + where + " must be an object");
    // A property schema is named only by its property, not nested under where, so a bad nested
    // property reads "schema of 'b'".
    for (const auto& [name, property] : properties->items()) check_schema(property, "'" + name + "'");
  }
  if (const auto items = schema.find("items"); items != schema.end()) check_schema(*items, where + " items");
  if (const auto required = schema.find("required"); required != schema.end()) {
    bool names_only = required->is_array();
    if (names_only) {
      for (const auto& name : *required) names_only = names_only && name.is_string();
    }
    if (!names_only) throw InvalidInputError("\"required\" of " + where + " must list names");
  }
  if (const auto values = schema.find("enum"); values != schema.end() && !values->is_array()) {
    throw InvalidInputError("\"enum\" of " + where + " must be an array");
  }
  for (const char* bound : {"minimum", "maximum"}) {
    if (const auto value = schema.find(bound); value != schema.end() && !value->is_number()) {
      throw InvalidInputError("\"" + std::string(bound) + "\" of " + where + " must be a number");
    }
  }
  if (const auto least = schema.find("minLength");
      least != schema.end() && !(least->is_number_integer() && *least >= 0)) {
    throw InvalidInputError("\"minLength\" of " + where + " must be a count of characters");
  }
}

[[noreturn]] void reject(const std::string& tool, const std::string& problem) {
  throw types::McpError(types::INVALID_PARAMS, "Invalid arguments for tool '" + tool + "': " + problem);
}

// Checks the value against the schema; a whole number written as a float where only an integer
// fits is turned into that integer, as the tools read integers.
void check_value(const std::string& tool, const Json& schema, Json& value,
                 const std::string& path) {
  if (const auto type = schema.find("type"); type != schema.end()) {
    bool fits = false;
    if (type->is_string()) {
      fits = has_type(value, type->get<std::string>());
    } else {
      for (const auto& name : *type) fits = fits || has_type(value, name.get<std::string>());
    }
    // The conversion is tried only after no listed type fits: 5.0 against "integer" becomes 5,
    // while against ["integer","number"] it already fits as a number and stays 5.0.
    if (!fits && admits(*type, "integer") && whole_float(value)) {
      const double number = value.get<double>();
      // Past the range of a 64-bit integer, as an integer written out would be.
      if (!(number >= -0x1p63 && number < 0x1p63)) reject(tool, "'" + path + "' is out of range");
      value = static_cast<std::int64_t>(number);
      fits = true;
    }
    if (!fits) reject(tool, "'" + path + "' must be " + wanted_types(*type) + ", not " + kind_of(value));
  }
  // JSON has no NaN or infinity, yet the reader takes the NaN/Infinity tokens, and a number past
  // a double's range reads as infinite: no bound holds such a value, and stored it reads as null.
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    const double number = value.get<double>();
    reject(tool, "'" + path + "' must be a finite number, not " +
                     (std::isnan(number) ? "NaN" : number > 0 ? "Infinity" : "-Infinity"));
  }
  if (const auto values = schema.find("enum"); values != schema.end()) {
    bool listed = false;
    std::string choices;
    for (const auto& choice : *values) {
      // Equality is JSON equality and is tested after any integer conversion above. Every choice
      // is gathered for the message, even after a match.
      listed = listed || choice == value;
      choices += (choices.empty() ? "" : ", ") + choice.dump();
    }
    if (!listed) reject(tool, "'" + path + "' must be one of " + choices);
  }
  if (value.is_number()) {
    // JSON compares numbers by value, whole or not.
    if (const auto least = schema.find("minimum"); least != schema.end() && value < *least) {
      reject(tool, "'" + path + "' must be at least " + least->dump() + ", not " + value.dump());
    }
    if (const auto most = schema.find("maximum"); most != schema.end() && value > *most) {
      reject(tool, "'" + path + "' must be at most " + most->dump() + ", not " + value.dump());
    }
  }
  if (const auto least = schema.find("minLength"); least != schema.end() && value.is_string()) {
    // JSON Schema counts characters (code points), not bytes.
    const std::size_t length = common::cp_length(value.get_ref<const std::string&>());
    const auto wanted = least->get<std::size_t>();
    if (length < wanted) {
      // A minLength of 1 is worded as "not be empty"; 3 against "ab" gives "hold at least 3
      // characters, not 2".
      reject(tool, "'" + path + "' must " +
                       (wanted == 1 ? std::string("not be empty")
                                    : "hold at least " + std::to_string(wanted) +
                                          " characters, not " + std::to_string(length)));
    }
  }
  if (value.is_array()) {
    if (const auto items = schema.find("items"); items != schema.end()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Items are checked in place, so conversions inside arrays reach the result; item 2 of
        // "ids" is named "ids[2]".
        check_value(tool, *items, value[i], path + "[" + std::to_string(i) + "]");
      }
    }
  }
  if (value.is_object()) {
    // The top-level object has an empty path, so its properties are named bare and nested ones
    // "outer.inner".
    const std::string inner = path.empty() ? "" : path + ".";
    const auto properties = schema.find("properties");
    if (const auto required = schema.find("required"); required != schema.end()) {
      for (const auto& name : *required) {
        // Required names are checked before any property, so a missing argument is reported ahead
        // of a wrong one.
        if (!value.contains(name.get<std::string>())) {
          reject(tool, "missing required argument '" + inner + name.get<std::string>() + "'");
        }
      }
    }
    const auto extra = schema.find("additionalProperties");
    // Only an explicit false closes the object; when the keyword is absent or holds any other
    // value, unknown names pass unchecked.
    const bool closed = extra != schema.end() && *extra == false;
    for (auto [name, item] : value.items()) {
      const bool known = properties != schema.end() && properties->contains(name);
      if (known) {
        check_value(tool, (*properties)[name], item, inner + name);
      } else if (closed) {
        reject(tool, "unknown argument '" + inner + name + "'");
      }
    }
  }
}

}  // namespace

void check_input_schema(const Json& schema) {
  check_schema(schema, "the tool's input");
  // value with a null fallback makes a missing "type" fail here too, after check_schema has
  // checked the rest.
  if (schema.value("type", Json()) != "object") {
    throw InvalidInputError("an input schema must have \"type\": \"object\"");
  }
}

Json check_arguments(const std::string& tool, const Json& schema, const Json& arguments) {
  if (!arguments.is_object())
    reject(tool, "the arguments must be a JSON object, not " + kind_of(arguments));
  Json filled = arguments;
  // Checking a copy leaves the caller's arguments untouched, while float-to-integer conversions go
  // into the result.
  check_value(tool, schema, filled, "");
  if (const auto properties = schema.find("properties"); properties != schema.end()) {
    for (const auto& [name, property] : properties->items()) {
      const auto fallback = property.find("default");
      // Defaults are added after checking, so they are not checked against their property's
      // schema, and only top-level properties get them.
      if (fallback != property.end() && !filled.contains(name)) filled[name] = *fallback;
    }
  }
  return filled;
}

}  // namespace nurvex::mcp::server::fastmcp
