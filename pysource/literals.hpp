#pragma once
// Python literals: reading number and string tokens as CPython does, and writing values back
// in Python's repr form.
#include <string>
#include <string_view>

namespace nurvex::pysource {

// An integer token ("0x1F", "1_000", "0o17", "007" is invalid) as decimal digits.
// Throws nurvex::SyntaxError for tokens CPython rejects (leading zeros, "10L", misplaced "_").
std::string integer_literal_digits(std::string_view token);

// A float or imaginary token ("1.50", "1e3", "2j", "1_0.5") without its "j", as a double.
// Throws nurvex::SyntaxError for misplaced underscores.
double float_literal_value(std::string_view token);

// repr() of a float (e.g. "1.5", "1000.0", "1e+16", "inf") and of a pure imaginary complex ("2j").
std::string float_repr(double value);
std::string imaginary_repr(double imag);

// Decodes the body of a string literal (between its quotes) to UTF-8 (bytes: one char per byte).
// raw: no escape processing. Throws nurvex::SyntaxError for escapes CPython rejects
// (truncated \x, \u, \U, unknown \N{...}, non-ASCII in bytes).
std::string decode_string_body(std::string_view body, bool raw, bool bytes);

// A str value is held as UTF-8 in which lone surrogates (from "\ud800" escapes) are encoded
// like other code points; this decodes it to code points.
std::u32string decode_str_value(std::string_view value);

// repr() of a str value and of a bytes value.
std::string str_repr(std::string_view utf8);
std::string bytes_repr(std::string_view bytes);

// str.isprintable() for one code point.
bool is_printable(char32_t cp);

// str.encode("unicode_escape") of one code point that needs escaping (\\, \t, \n, \r, \xhh,
// \uhhhh, \Uhhhhhhhh).
std::string unicode_escape(char32_t cp);

}  // namespace nurvex::pysource
