#pragma once
// JSON text as the stored files need it: keys in insertion order, every non-ASCII character
// escaped as lower-case \uXXXX (surrogate pairs above U+FFFF), floats as Python prints them,
// NaN/Infinity/-Infinity as bare tokens, integers kept apart from floats.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/parallel_text.hpp"

namespace nurvex::common {

using Json = nlohmann::ordered_json;

enum class JsonStyle {
  Indented,  // two-space indent, "key": value, one item per line; empty containers as [] and {}
  OneLine,   // everything on one line with ", " between items and ": " after each key
};

// Serialises a value as Python's json.dumps(ensure_ascii=True) does: only printable ASCII
// (U+0020..U+007E, so DEL is escaped too) stays as it is. Never throws for any value nlohmann
// can hold: NaN and infinities are tokens, string bytes that are not UTF-8 are written as
// \ufffd (one per maximal ill-formed subsequence), a binary value as the list of its bytes.
// No line break at the end. The items of a large list or object are formatted on several
// threads.
std::string dump_json(const Json& value, JsonStyle style = JsonStyle::Indented);
// The same text handed to the sink in parts as it is made (for writing large files without
// holding their whole text).
void write_json(const Json& value, JsonStyle style, const TextSink& sink);

// Appends one member of an object that is written member by member, exactly as dump_json writes
// a member of a top-level object: its separator (unless first), its key and its value.
void append_json_member(std::string& out, const std::string& key, const Json& value, bool first,
                        JsonStyle style = JsonStyle::Indented);

// The same for one element of a list that is written element by element.
void append_json_element(std::string& out, const Json& value, bool first,
                         JsonStyle style = JsonStyle::Indented);
// The same, handing `out` to the sink (and emptying it) whenever it holds `bound` bytes or more
// between two items or members of the element, however deep: the text of a large element is
// never held whole. What is left is in `out`.
void stream_json_element(std::string& out, const Json& value, bool first, JsonStyle style,
                         const TextSink& sink, std::size_t bound);

// Append a string, or the items of a float list (", " between them, no brackets), exactly as
// dump_json writes them: for writers of large files that do not build a Json first.
void append_json_string(std::string& out, std::string_view text);
void append_json_float_list(std::string& out, std::span<const double> values);

// An object of name -> float list, exactly as dump_json(value, OneLine) writes it, written
// straight into text without building a Json first (such files hold millions of floats), the
// members formatted on several threads and handed to the sink as they are made. floats(value)
// gives a member's list.
template <typename Members, typename Floats>
void write_float_lists_object(const Members& members, Floats floats, const TextSink& sink) {
  std::vector<const typename Members::value_type*> items;
  items.reserve(members.size());
  for (const auto& member : members) items.push_back(&member);
  const auto member_text = [&](std::string& out, std::size_t index) {
    const auto& [name, value] = *items[index];
    if (index > 0) out += ", ";
    append_json_string(out, name);
    out += ": [";
    append_json_float_list(out, floats(value));
    out.push_back(']');
  };
  stream_pieces(items.size(), member_text, sink, "{", "}");
}

// The text as a read of its JSON form gives it back: itself when it is UTF-8, else with each
// ill-formed sequence as U+FFFD (the writer escapes them so).
std::string json_read_back_text(std::string_view text);

// Python's repr of a float: shortest round trip, "1.0", "0.0001", "1e-05", "1e+16",
// "1000000000000000.0", "-0.0", "nan", "inf", "-inf".
std::string python_float_text(double value);

// The deepest nesting parse_json accepts: 1000 containers inside one another.
inline constexpr std::size_t MAX_JSON_DEPTH = 1000;

// True when the value nests more containers inside one another than `limit` (a scalar has
// depth 0, [] and {} depth 1, [[1]] depth 2). Walks without recursion, so any value is safe.
bool json_deeper_than(const Json& value, std::size_t limit);

// About the size of the value's one-line text, without making it: every text counted with its
// quotes, every number as 24 characters, separators as dump_json writes them (escapes not
// counted). For writers that decide on the size of what they would write. Walks without
// recursion.
std::size_t json_text_size(const Json& value);

// An ordered_json object keeps its members in a vector whose growth copies every member (its
// pairs cannot be moved: their keys are const), so a member of hundreds of megabytes is copied
// whole each time the object outgrows its room. These give objects their room up front.
// An empty object with room for `members` members.
Json object_with_room(std::size_t members);
// The object's members, moved and not copied, in an object with room for `extra` more.
Json with_room_for(Json&& object, std::size_t extra);

// Whether replacing a file of this text would lose anything: false for blanks alone and for
// the JSON null, true for anything else (damaged text included).
bool json_text_holds_data(std::string_view text);

// Parses what dump_json writes (and any standard JSON), also NaN/Infinity/-Infinity tokens;
// numbers too large for a double read as +-inf (too small as +-0.0), as Python does.
// Integers stay integers when they fit 64 bits (non-negative ones as unsigned, like nlohmann's
// own parser), larger ones become floats. A repeated key keeps its first place and its last
// value. A \u escape of a lone surrogate becomes U+FFFD. A leading byte-order mark is not JSON;
// nesting deeper than 1000 levels is refused. Throws NotUtf8Error when the bytes are not UTF-8,
// JsonSyntaxError otherwise, with Python's message ("Expecting value: line 1 column 1 (char 0)").
Json parse_json(std::string_view text);

// Reads a regular file and parses it (IoError when it cannot be read, then as parse_json,
// the message prefixed with the path).
Json read_json_file(const std::filesystem::path& path);

// Serialises and replaces the file atomically (see files.hpp).
void write_json_file(const std::filesystem::path& path, const Json& value,
                     JsonStyle style = JsonStyle::Indented);

}  // namespace nurvex::common
