/*
 * Reads Python number and string tokens as CPython's tokenizer does, and writes str, bytes and
 * float values back as repr text. Integer tokens pass through strip_underscores, a per-digit base
 * check and to_decimal, so the result is a decimal digit string of any length. Float tokens get
 * the same underscore check per digit run before strtod parses them. String bodies are decoded
 * escape by escape into UTF-8, or into one char per byte for bytes. For repr, decode_str_value
 * turns stored UTF-8 back into code points, and is_printable and unicode_escape decide which of
 * them are written as escapes.
 */
#include "pysource/literals.hpp"

#include <unicode/uchar.h>

#include <cmath>
#include <cstdlib>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace nurvex::pysource {

namespace {

// Every rejection in this file ends here; the SyntaxError is built from the message alone, without
// a line number.
[[noreturn]] void fail(const std::string& message) { throw SyntaxError(message); }

// Any char that is not a hex digit gives 99, which is at least every base and above 15, so both
// callers' range checks reject it.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Removes single underscores between digits; rejects doubled, leading or trailing ones.
std::string strip_underscores(std::string_view digits, std::string_view what) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] == '_') {
      // Rejects "_1", "1_" and "1__0", while "1_0" becomes "10".
      if (i == 0 || i + 1 == digits.size() || digits[i + 1] == '_')
        fail("invalid " + std::string(what) + " literal");
      continue;
    }
    out.push_back(digits[i]);
  }
  return out;
}

// Decimal digits of a number given in another base (schoolbook, the numbers are short).
std::string to_decimal(std::string_view digits, int base) {
  // Multiplies the digits so far by base and adds the new digit, carrying through the decimal
  // digits. For "1F" in base 16: '1' makes {1}; 'F' gives 1*16+15 = 31, stored as {1,3}, which
  // reads out as "31".
  std::vector<int> dec{0};  // little-endian decimal digits
  for (char c : digits) {
    int carry = digit_value(c);
    for (int& d : dec) {
      int v = d * base + carry;
      d = v % 10;
      carry = v / 10;
    }
    while (carry > 0) {
      dec.push_back(carry % 10);
      carry /= 10;
    }
  }
  std::string out;
  for (auto it = dec.rbegin(); it != dec.rend(); ++it) out.push_back(static_cast<char>('0' + *it));
  return out;
}

// Writes width nibbles, most significant first, zero-padded: value 9 with width 2 gives "09".
void append_hex(std::string& out, unsigned value, int width) {
  static const char* HEX = "0123456789abcdef";
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out.push_back(HEX[(value >> shift) & 0xF]);
}

}  // namespace

std::string integer_literal_digits(std::string_view token) {
  int base = 10;
  std::string_view body = token;
  // OR-ing with 0x20 lowercases the prefix letter, so "0X", "0O" and "0B" are accepted too. One
  // underscore right after the prefix ("0x_ff") is dropped here, because strip_underscores would
  // reject it as leading.
  if (token.size() > 1 && token[0] == '0') {
    char p = static_cast<char>(token[1] | 0x20);
    if (p == 'x') base = 16;
    if (p == 'o') base = 8;
    if (p == 'b') base = 2;
    if (base != 10) {
      body = token.substr(2);
      if (!body.empty() && body.front() == '_') body.remove_prefix(1);
    }
  }
  std::string digits = strip_underscores(body, "integer");
  // Reached for a bare prefix such as "0x" or "0b_".
  if (digits.empty()) fail("invalid integer literal");
  for (char c : digits) {
    // "0b12" fails at '2', and "10L" fails because 'L' maps to 99.
    if (digit_value(c) >= base) fail("invalid digit in integer literal");
  }
  if (base == 10) {
    // Zeros alone ("000", "0_0") read as "0"; any other digit after a leading zero, as in "007",
    // is rejected.
    if (digits.size() > 1 && digits[0] == '0') {
      if (digits.find_first_not_of('0') != std::string::npos) {
        fail(
            "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal "
            "integers");
      }
      return "0";
    }
    return digits;
  }
  std::string dec = to_decimal(digits, base);
  return dec;
}

double float_literal_value(std::string_view token) {
  std::string text;
  // Underscores may only stand between digits; check each digit run separately.
  std::size_t start = 0;
  // Runs one step past the end so that the last digit run is flushed. "1_0.5e1_0" is checked as
  // the runs "1_0", "5" and "1_0" and becomes "10.5e10"; "1_.5" fails because its first run ends
  // in an underscore.
  for (std::size_t i = 0; i <= token.size(); ++i) {
    if (i == token.size() || !(std::isdigit(static_cast<unsigned char>(token[i])) || token[i] == '_')) {
      if (i > start) text += strip_underscores(token.substr(start, i - start), "decimal");
      if (i < token.size()) text.push_back(token[i]);
      start = i + 1;
    }
  }
  // Drops the imaginary suffix, either case, so strtod parses only the number.
  if (!text.empty() && (text.back() == 'j' || text.back() == 'J')) text.pop_back();
  return std::strtod(text.c_str(), nullptr);
}

std::string float_repr(double value) { return common::python_float_text(value); }

std::string imaginary_repr(double imag) {
  std::string text = common::python_float_text(imag);
  // "2.0" becomes "2j", while "1.5" and "inf" keep their text and only gain the "j".
  if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
  return text + "j";
}

std::string decode_string_body(std::string_view body, bool raw, bool bytes) {
  if (bytes) {
    for (unsigned char c : body) {
      if (c >= 0x80) fail("bytes can only contain ASCII literal characters");
    }
  }
  // The ASCII check for bytes has already run, so raw bytes literals are checked as well.
  if (raw || body.find('\\') == std::string_view::npos) return std::string(body);
  std::string out;
  out.reserve(body.size());
  // For bytes only the low byte is kept, so the octal escape "\777" (511) gives the byte 0xFF.
  auto put = [&](unsigned long cp) {
    if (bytes) {
      out.push_back(static_cast<char>(cp & 0xFF));
    } else {
      common::append_code_point(out, static_cast<char32_t>(cp));
    }
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // A backslash as the last char of the body is copied as is.
    if (c != '\\' || i + 1 >= body.size()) {
      out.push_back(c);
      continue;
    }
    char e = body[++i];
    switch (e) {
      case '\n': break;  // line continuation inside the literal
      case '\\': out.push_back('\\'); break;
      case '\'': out.push_back('\''); break;
      case '"': out.push_back('"'); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        unsigned long v = static_cast<unsigned long>(e - '0');
        // At most three octal digits are taken: "\1012" gives 'A' (0o101 = 65) followed by '2'.
        for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k) {
          v = v * 8 + static_cast<unsigned long>(body[++i] - '0');
        }
        put(v);
        break;
      }
      case 'x':
      case 'u':
      case 'U': {
        if (bytes && e != 'x') {
          out.push_back('\\');
          out.push_back(e);
          break;
        }
        int width = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        unsigned long v = 0;
        // Exactly width hex digits must follow: "\x4" at the end or "\x4g" fails as truncated.
        for (int k = 0; k < width; ++k) {
          if (i + 1 >= body.size() || digit_value(body[i + 1]) > 15) {
            fail(std::string("(unicode error) truncated \\") + e + " escape");
          }
          v = v * 16 + static_cast<unsigned long>(digit_value(body[++i]));
        }
        if (v > 0x10FFFF) fail("(unicode error) illegal Unicode character");
        put(v);
        break;
      }
      case 'N': {
        if (bytes) {
          out.append("\\N");
          break;
        }
        // Takes the text between "{" and the first "}" as the name, tries it as a character name
        // and then as an alias, and rejects an empty name. Setting i to close lets the loop's
        // increment step past the "}".
        std::size_t close = body.find('}', i);
        if (i + 1 >= body.size() || body[i + 1] != '{' || close == std::string_view::npos) {
          fail("(unicode error) malformed \\N character escape");
        }
        std::string name(body.substr(i + 2, close - i - 2));
        UErrorCode status = U_ZERO_ERROR;
        UChar32 cp = u_charFromName(U_EXTENDED_CHAR_NAME, name.c_str(), &status);
        if (U_FAILURE(status)) {
          status = U_ZERO_ERROR;
          cp = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &status);
        }
        if (U_FAILURE(status) || name.empty()) fail("(unicode error) unknown Unicode character name");
        put(static_cast<unsigned long>(cp));
        i = close;
        break;
      }
      default:  // unknown escapes stay as written (CPython only warns)
        out.push_back('\\');
        out.push_back(e);
    }
  }
  return out;
}

bool is_printable(char32_t cp) {
  // Space is in the space-separator category yet printable, so it is decided before the switch.
  if (cp == ' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::string unicode_escape(char32_t cp) {
  std::string out;
  if (cp == '\\') return "\\\\";
  if (cp == '\t') return "\\t";
  if (cp == '\n') return "\\n";
  if (cp == '\r') return "\\r";
  if (cp < 0x100) {
    out = "\\x";
    append_hex(out, cp, 2);
  } else if (cp < 0x10000) {
    out = "\\u";
    append_hex(out, cp, 4);
  } else {
    out = "\\U";
    append_hex(out, cp, 8);
  }
  return out;
}

std::u32string decode_str_value(std::string_view value) {
  std::u32string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    auto b = static_cast<unsigned char>(value[i]);
    // Counts the continuation bytes from the lead byte: 110xxxxx gives 1, 1110xxxx gives 2,
    // 11110xxx gives 3. A stray continuation byte or any other lead gives -1.
    int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    // A bad lead or a sequence cut off by the end becomes one U+FFFD, and only one byte is
    // skipped, so the bytes after it are decoded again.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= value.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    // E2 82 AC: the lead keeps 0x2, then (0x2<<6)|0x02 = 0x82 and (0x82<<6)|0x2C = 0x20AC. The
    // three bytes ED A0 80 decode to 0xD800 in the same way, which keeps lone surrogates.
    for (int k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(value[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string str_repr(std::string_view utf8) {
  const bool has_single = utf8.find('\'') != std::string_view::npos;
  const bool has_double = utf8.find('"') != std::string_view::npos;
  // Double quotes only when the value has a single quote and no double quote: it's gives "it's" in
  // double quotes, while a value with both kinds keeps single quotes and escapes its single
  // quotes.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (char32_t cp : decode_str_value(utf8)) {
    if (cp == static_cast<char32_t>(quote)) {
      out.push_back('\\');
      out.push_back(quote);
    } else if (cp == '\\' || cp == '\t' || cp == '\n' || cp == '\r') {
      out += unicode_escape(cp);
    } else if (cp < 0x7F ? cp >= 0x20 : is_printable(cp)) {
      common::append_utf8(out, cp);
    } else {
      out += unicode_escape(cp);
    }
  }
  out.push_back(quote);
  return out;
}

std::string bytes_repr(std::string_view bytes) {
  const bool has_single = bytes.find('\'') != std::string_view::npos;
  const bool has_double = bytes.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out = "b";
  out.push_back(quote);
  for (unsigned char c : bytes) {
    // The quote rule is the same as in str_repr; every byte below 0x20 or from 0x7F on, other than
    // tab, newline and carriage return, becomes \xhh, e.g. 0x7F gives "\x7f".
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      append_hex(out, c, 2);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back(quote);
  return out;
}

}  // namespace nurvex::pysource
