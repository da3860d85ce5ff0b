#pragma once
// JSON text as the stored files need it: keys in insertion order, every non-ASCII character
// escaped as lower-case \uXXXX (surrogate pairs above U+FFFF), floats as Python prints them,
// NaN/Infinity/-Infinity as bare tokens, integers kept apart from floats.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nurvex::common {

using Json = nlohmann::ordered_json;

enum class JsonStyle {
  Indented,  // two-space indent, "key": value, one item per line; empty containers as [] and {}
  OneLine,   // everything on one line with ", " between items and ": " after each key
};

// Serialises a value. Never throws for any value nlohmann can hold (NaN and infinities included).
std::string dump_json(const Json& value, JsonStyle style = JsonStyle::Indented);

// Python's repr of a float: shortest round trip, "1.0", "0.0001", "1e-05", "1e+16",
// "1000000000000000.0", "-0.0", "nan", "inf", "-inf".
std::string python_float_text(double value);

// Parses what dump_json writes (and any standard JSON), also NaN/Infinity/-Infinity tokens;
// numbers too large for a double read as +-inf, as Python does. A leading byte-order mark is
// not JSON. Throws NotUtf8Error when the bytes are not UTF-8, JsonSyntaxError otherwise.
Json parse_json(std::string_view text);

// Reads a regular file and parses it (IoError when it cannot be read, then as parse_json).
Json read_json_file(const std::filesystem::path& path);

// Serialises and replaces the file atomically (see files.hpp).
void write_json_file(const std::filesystem::path& path, const Json& value,
                     JsonStyle style = JsonStyle::Indented);

}  // namespace nurvex::common
