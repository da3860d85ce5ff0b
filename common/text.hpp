#pragma once
// Unicode text helpers. Text is UTF-8 everywhere; lengths and cuts count code points.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nurvex::common {

// --- UTF-8 -------------------------------------------------------------------------------

bool is_valid_utf8(std::string_view bytes);

// Decodes with replacement: each maximal ill-formed subsequence becomes one U+FFFD
// (the same rule as Python's errors="replace").
std::string decode_utf8_lossy(std::string_view bytes);

// Code points of UTF-8 text (ill-formed bytes read as U+FFFD, as decode_utf8_lossy does).
std::u32string to_u32(std::string_view utf8);
// Surrogates and values above U+10FFFF are written as U+FFFD.
std::string to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);
// The UTF-8 form of any value up to U+10FFFF, lone surrogates included (Python strings may hold
// them; the bytes are then not valid UTF-8). Larger values are written as U+FFFD.
void append_code_point(std::string& out, char32_t cp);

// The code point of valid UTF-8 that starts at valid_utf8[i]; moves i past it.
char32_t next_code_point(std::string_view valid_utf8, std::size_t& i);

// Number of code points.
std::size_t cp_length(std::string_view utf8);

// Python's text[start:stop] on code points, negative bounds counting from the end,
// std::nullopt meaning "omitted". Never cuts inside a UTF-8 sequence.
std::string cp_slice(std::string_view utf8, std::optional<long long> start,
                     std::optional<long long> stop = std::nullopt);

// First n code points (text[:n]).
std::string cp_prefix(std::string_view utf8, std::size_t n);

// CR LF and lone CR become LF.
std::string normalize_newlines(std::string_view text);

// decode_utf8_lossy followed by normalize_newlines, over bytes that arrive in pieces: a UTF-8
// sequence or a CR LF pair cut by a piece's end gives the same text as the whole input would.
class SourceTextDecoder {
 public:
  // Appends the text of the next bytes to `out`.
  void feed(std::string_view bytes, std::string& out);
  // Appends what the end of the input completes (an unfinished sequence becomes U+FFFD).
  void finish(std::string& out);

 private:
  void decode(std::string_view bytes, std::string& out);
  std::string carry_;  // the start of a UTF-8 sequence cut by the last piece's end
  bool after_cr_ = false;
};

// --- Python's whitespace ------------------------------------------------------------------
// Exactly U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_py_space(char32_t cp);

// The same set as the body of a PCRE2 character class (without the brackets), for patterns.
extern const char* const PY_SPACE_CLASS;

// str.split() with no argument: runs of whitespace separate, no empty items.
std::vector<std::string> split_whitespace(std::string_view text);

// str.strip() / lstrip() / rstrip() with no argument.
std::string strip_whitespace(std::string_view text);
std::string lstrip_whitespace(std::string_view text);
std::string rstrip_whitespace(std::string_view text);

// Every run of whitespace becomes one blank, both ends trimmed (" ".join(text.split())).
std::string collapse_whitespace(std::string_view text);

// str.splitlines(): breaks at \n, \r, \r\n, \v, \f, \x1c, \x1d, \x1e, \x85, \u2028, \u2029;
// line ends are dropped.
std::vector<std::string> splitlines(std::string_view text);

// --- Case and character classes -----------------------------------------------------------

// Full lower-casing (ICU, root locale): "İ" becomes two code points, final sigma applies.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// Python's str.isalnum() per character: general categories L*, Nd, Nl, No.
bool is_py_alnum(char32_t cp);
// Python's re \w: letters, numbers (Nd, Nl, No) and "_".
bool is_py_word(char32_t cp);
// Python's re \d / str.isdecimal(): general category Nd.
bool is_py_decimal(char32_t cp);
// Decimal value of an Nd character (0..9), -1 otherwise.
int decimal_value(char32_t cp);
bool is_py_alpha(char32_t cp);  // str.isalpha(): L*
bool is_py_upper(char32_t cp);  // str.isupper() of one character: the Unicode Uppercase property

// --- Small string helpers (byte-wise, UTF-8 safe) -----------------------------------------
// (Prefix and suffix tests are std::string_view's own starts_with and ends_with.)

bool contains(std::string_view text, std::string_view part);
// str.split(sep): keeps empty items; an empty sep throws InvalidInputError.
std::vector<std::string> split(std::string_view text, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// str.replace(old, new) for every occurrence; an empty old throws InvalidInputError.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// The text as a line for a person's terminal: control characters (C0, DEL and C1), the controls
// of bidirectional text (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) and bytes that
// are not UTF-8 become escapes (\t, \n, \r, \xNN, \uXXXX), so that no name can move the cursor,
// change colours, start a line of its own or show as another name. Everything else, backslashes
// included, stays, so text without such characters comes back unchanged.
std::string printable(std::string_view text);
// Paths and names in messages stand in double quotes, so that blanks and empty names show, and
// printable, so that what they hold reaches the terminal as escapes.
inline std::string in_quotes(std::string_view text) { return "\"" + printable(text) + "\""; }

}  // namespace nurvex::common
