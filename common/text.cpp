/*
 * Gives Python's notions of whitespace, line breaks, slicing and character classes over UTF-8
 * bytes, along with validation, lossy decoding, ICU case mapping and escaping for display.
 * scan_sequence is the one UTF-8 checker: is_valid_utf8, decode_utf8_lossy, to_u32,
 * SourceTextDecoder and printable all step through the bytes with it. All but is_valid_utf8 and
 * printable replace each maximal ill-formed part it reports with one U+FFFD; printable escapes the
 * bytes instead. Many paths read ASCII bytes on the spot and only fall back to multi-byte checks
 * or ICU on other bytes. SourceTextDecoder keeps a cut-off sequence and a pending CR between feed
 * calls, so finish must follow the last feed.
 */
#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/errors.hpp"

namespace nurvex::common {

namespace {

using Byte = unsigned char;

// Unsigned bytes, so tests such as p[i] < 0x80 hold for bytes above 0x7F even where char is
// signed.
const Byte* bytes_of(std::string_view text) { return reinterpret_cast<const Byte*>(text.data()); }

// Length of the leading ASCII run, eight bytes at a time.
std::size_t ascii_prefix(std::string_view text) {
  const Byte* p = bytes_of(text);
  const std::size_t n = text.size();
  std::size_t i = 0;
  // memcpy reads the eight bytes without alignment or aliasing trouble, and the mask tests the
  // high bit of all eight at once.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    // A break leaves i at the start of the word holding the first high byte; the byte loop below
    // finds that byte exactly and also covers a tail under eight bytes: for "abcdefgé" the first
    // word breaks at 0 and the result is 7.
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

bool is_ascii(std::string_view text) { return ascii_prefix(text) == text.size(); }

// Length of the well-formed sequence at p, or 0 when it is ill-formed; then `bad` is the length
// of its maximal ill-formed subsequence (at least 1), the unit that one U+FFFD replaces.
std::size_t scan_sequence(const Byte* p, const Byte* end, std::size_t& bad) {
  const Byte lead = p[0];
  if (lead < 0x80) return 1;
  // need counts the continuation bytes after the lead; lo and hi bound only the first of them, the
  // later ones are always 80..BF.
  std::size_t need = 0;
  Byte lo = 0x80;
  Byte hi = 0xBF;
  // Leads C0 and C1 could only start overlong two-byte forms, so two-byte leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead == 0xE0) {
    // E0 with a second byte below A0 would be an overlong three-byte form.
    need = 2, lo = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    need = 2;
  } else if (lead == 0xED) {
    need = 2, hi = 0x9F;  // no surrogates
  } else if (lead == 0xF0) {
    // F0 with a second byte below 90 would be an overlong four-byte form.
    need = 3, lo = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 3;
  } else if (lead == 0xF4) {
    need = 3, hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // A continuation byte, C0, C1 or F5 and up cannot start a sequence; that byte alone is the
    // ill-formed unit.
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // Input ends early: bad = i covers the lead and the i - 1 good continuation bytes, so a cut E2
    // 82 at the end gives bad 2 and one U+FFFD.
    if (p + i >= end) {
      bad = i;
      return 0;
    }
    const Byte b = p[i];
    const bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      // Only the bytes before the offending one are swallowed, so that byte is scanned afresh: for
      // E2 41, bad is 1 and the 41 then reads as 'A'.
      bad = i;
      return 0;
    }
  }
  return need + 1;
}

// Takes its length from scan_sequence or sequence_length and checks nothing; the lead keeps 5, 4
// or 3 payload bits by length and each continuation byte 6, so C3 A9 gives (0x03 << 6) | 0x29 =
// 0xE9.
char32_t decode_sequence(const Byte* p, std::size_t len) {
  switch (len) {
    case 1:
      return p[0];
    case 2:
      return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

// Bytes of the code point that starts with `lead` (1 for a stray continuation byte).
std::size_t sequence_length(Byte lead) {
  // Judged by the lead alone, with no validation: C0 and C1 count as 2, F5 and up as 4.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

std::size_t next_boundary(std::string_view text, std::size_t i) {
  const std::size_t step = sequence_length(static_cast<Byte>(text[i]));
  // Clamped to the size so a sequence cut by the end never steps past it: in "a" followed by E2,
  // the step of 3 from 1 gives 2.
  return i + step < text.size() ? i + step : text.size();
}

// Byte offset of code point `index`, or text.size() when the text is shorter.
std::size_t offset_of(std::string_view text, std::size_t index) {
  // Walks forward one lead byte at a time, so the cost grows with index.
  std::size_t i = 0;
  while (index > 0 && i < text.size()) {
    i = next_boundary(text, i);
    --index;
  }
  return i;
}

// Byte offset `count` code points before the end, or 0 when the text is shorter; walks only
// the tail, so text[-n:] costs n, not the whole text.
std::size_t offset_from_end(std::string_view text, std::size_t count) {
  std::size_t i = text.size();
  while (count > 0 && i > 0) {
    // Each step backs up to the previous byte that is not a continuation byte (10xxxxxx), the lead
    // of the code point before.
    --i;
    while (i > 0 && (static_cast<Byte>(text[i]) & 0xC0) == 0x80) --i;
    --count;
  }
  return i;
}

// Tab through CR and the separators 1C..1F count as whitespace, besides space itself.
bool is_ascii_space(Byte c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

// Bytes of the Python whitespace character at text[i], 0 when there is none.
std::size_t space_length(std::string_view text, std::size_t i) {
  // Matches, by UTF-8 bytes and without decoding, the same non-ASCII code points that is_py_space
  // accepts.
  const Byte* p = bytes_of(text) + i;
  const std::size_t left = text.size() - i;
  const Byte c = p[0];
  if (c < 0x80) return is_ascii_space(c) ? 1 : 0;
  if (c == 0xC2) return left >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
  // Every match past the C2 pair is three bytes long, so fewer than three bytes left can match
  // nothing, and p[1] and p[2] lie inside the text below.
  if (left < 3) return 0;
  if (c == 0xE1) return p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE2) {
    if (p[1] == 0x80) {
      const Byte b = p[2];
      return (b >= 0x80 && b <= 0x8A) || b == 0xA8 || b == 0xA9 || b == 0xAF ? 3 : 0;
    }
    return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;  // U+205F
  }
  if (c == 0xE3) return p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

// Both read ASCII bytes on the spot: most text is ASCII.
std::size_t skip_spaces(std::string_view text, std::size_t i) {
  const Byte* p = bytes_of(text);
  while (i < text.size()) {
    if (p[i] < 0x80) {
      if (!is_ascii_space(p[i])) break;
      ++i;
      continue;
    }
    const std::size_t len = space_length(text, i);
    if (len == 0) break;
    i += len;
  }
  return i;
}

std::size_t skip_word(std::string_view text, std::size_t i) {
  const Byte* p = bytes_of(text);
  while (i < text.size()) {
    if (p[i] < 0x80) {
      if (is_ascii_space(p[i])) break;
      ++i;
      continue;
    }
    // Stops at the first whitespace, ASCII or not, stepping over other non-ASCII bytes by
    // next_boundary.
    if (space_length(text, i) != 0) break;
    i = next_boundary(text, i);
  }
  return i;
}

// End of the text once trailing whitespace is removed.
std::size_t trimmed_end(std::string_view text) {
  // Walks back one code point at a time while the last one is whitespace: start backs over at most
  // three continuation bytes to a lead. For "a" then U+3000, start goes from 3 to 1, space_length
  // is 3, and end becomes 1.
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<Byte>(text[start]) & 0xC0) == 0x80) --start;
    // The match must end exactly at end: for C2 A0 followed by a stray 80, start reaches 0 but the
    // two-byte space leaves the 80 over, so nothing is trimmed.
    if (space_length(text, start) != end - start) break;
    end = start;
  }
  return end;
}

// Python's line boundaries; returns the bytes of the boundary at text[i] (2 for CR LF), 0 if none.
std::size_t line_break_length(std::string_view text, std::size_t i) {
  const Byte* p = bytes_of(text) + i;
  const std::size_t left = text.size() - i;
  // Unlike is_ascii_space, 1F and space are not boundaries; only these ASCII bytes and three
  // multi-byte sequences break a line.
  switch (p[0]) {
    case '\r':
      // CR followed by LF is one boundary of two bytes, so "\r\n" never yields an empty line
      // between them.
      return left >= 2 && p[1] == '\n' ? 2 : 1;
    case '\n':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    case 0xC2:
      return left >= 2 && p[1] == 0x85 ? 2 : 0;
    case 0xE2:
      return left >= 3 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9) ? 3 : 0;
    default:
      return 0;
  }
}

std::u16string to_utf16(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // The first call only sizes the output: with no buffer ICU reports the length and
  // U_BUFFER_OVERFLOW_ERROR, which is expected, so only another failure throws; ill-formed bytes
  // become U+FFFD.
  u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                       nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw Error("UTF-8 conversion failed");
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, &length, utf8.data(), static_cast<int32_t>(utf8.size()),
                       0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw Error("UTF-8 conversion failed");
  return out;
}

std::string from_utf16(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // The same two passes the other way; unpaired surrogates become U+FFFD.
  u_strToUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                     nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw Error("UTF-16 conversion failed");
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, &length, text.data(), static_cast<int32_t>(text.size()),
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw Error("UTF-16 conversion failed");
  return out;
}

using CaseFunction = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string change_case(std::string_view utf8, CaseFunction convert) {
  const std::u16string source = to_utf16(utf8);
  // Case mapping can lengthen text (ß uppercases to SS), so 16 units of room are added; when that
  // is short, ICU reports the exact length and the second attempt uses it.
  std::u16string result(source.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale is named explicitly: the process locale (Turkish, say) must not matter.
    const int32_t length = convert(result.data(), static_cast<int32_t>(result.size()), source.data(),
                                   static_cast<int32_t>(source.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      result.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) throw Error("case mapping failed");
    result.resize(static_cast<std::size_t>(length));
    return from_utf16(result);
  }
  // Reached only when the second attempt also overflows.
  throw Error("case mapping failed");
}

bool has_type(char32_t cp, uint32_t mask) {
  // U_MASK turns the code point's general category into a single bit, tested against a set of
  // category bits.
  return (U_MASK(u_charType(static_cast<UChar32>(cp))) & mask) != 0;
}

constexpr uint32_t LETTER_MASK = U_GC_L_MASK;
// Letters, decimal digits, letter numbers and other numbers.
constexpr uint32_t ALNUM_MASK = U_GC_L_MASK | U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK;

}  // namespace

// --- UTF-8 -------------------------------------------------------------------------------

bool is_valid_utf8(std::string_view bytes) {
  // The ASCII prefix is skipped eight bytes at a time; after it, ASCII bytes step by one and the
  // rest go through scan_sequence until the first ill-formed part.
  std::size_t i = ascii_prefix(bytes);
  const Byte* p = bytes_of(bytes);
  const Byte* end = p + bytes.size();
  while (i < bytes.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = scan_sequence(p + i, end, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  // Valid input is returned as it is; otherwise each maximal ill-formed part becomes one U+FFFD:
  // "a", E2 82, "b" gives "a", U+FFFD, "b", since the b breaks the sequence at its third byte and
  // is kept.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  const Byte* p = bytes_of(bytes);
  const Byte* end = p + bytes.size();
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t len = scan_sequence(p + i, end, bad);
    if (len > 0) {
      out.append(bytes.data() + i, len);
      i += len;
    } else {
      // The UTF-8 bytes of U+FFFD.
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  // Each code point takes at least one byte, so the byte count bounds the result.
  out.reserve(utf8.size());
  const Byte* p = bytes_of(utf8);
  const Byte* end = p + utf8.size();
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t bad = 0;
    const std::size_t len = scan_sequence(p + i, end, bad);
    if (len > 0) {
      out.push_back(decode_sequence(p + i, len));
      i += len;
    } else {
      out.push_back(U'\uFFFD');
      i += bad;
    }
  }
  return out;
}

void append_code_point(std::string& out, char32_t cp) {
  // Values past U+10FFFF become U+FFFD; surrogates pass through here and only append_utf8 replaces
  // them.
  if (cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For 0xE9: C0 | 3 and 80 | 0x29 give C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates are not scalar values, so they are replaced and the output stays valid UTF-8.
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  append_code_point(out, cp);
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

// Trusts the input: the length comes from the lead byte alone and nothing is checked, so i must
// sit on a lead byte of valid UTF-8.
char32_t next_code_point(std::string_view valid_utf8, std::size_t& i) {
  const Byte* p = bytes_of(valid_utf8) + i;
  const std::size_t len = sequence_length(p[0]);
  i += len;
  return decode_sequence(p, len);
}

std::size_t cp_length(std::string_view utf8) {
  std::size_t count = 0;
  // Counts each byte that is not a continuation byte, which for valid UTF-8 is one per code point:
  // C3 A9 counts 1.
  for (char c : utf8) count += (static_cast<Byte>(c) & 0xC0) != 0x80;
  return count;
}

std::string cp_slice(std::string_view utf8, std::optional<long long> start,
                     std::optional<long long> stop) {
  // A negative bound counts from the end; byte offsets keep the order of code point indexes.
  auto offset = [&](long long bound) -> std::size_t {
    // Past the end offset_of gives the size and offset_from_end gives 0, so out-of-range bounds
    // clamp as Python slices do.
    if (bound >= 0) return offset_of(utf8, static_cast<std::size_t>(bound));
    // -(bound + 1) + 1 is -bound without negating LLONG_MIN, which has no positive counterpart; -1
    // gives 1, the start of the last code point.
    return offset_from_end(utf8, static_cast<std::size_t>(-(bound + 1)) + 1);
  };
  const std::size_t begin = start ? offset(*start) : 0;
  const std::size_t end = stop ? offset(*stop) : utf8.size();
  // A start at or after the stop gives an empty string: for "héllo", start 3 and stop 1 give "".
  if (end <= begin) return {};
  return std::string(utf8.substr(begin, end - begin));
}

std::string cp_prefix(std::string_view utf8, std::size_t n) {
  // The first n code points, or the whole text when it has fewer.
  return std::string(utf8.substr(0, offset_of(utf8, n)));
}

std::string normalize_newlines(std::string_view text) {
  // Text without CR is copied unchanged; otherwise CR LF and a lone CR each become one LF.
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void SourceTextDecoder::feed(std::string_view bytes, std::string& out) {
  // With nothing carried the piece is decoded as it is; otherwise the carried bytes go in front,
  // so E2 82 in one piece and AC in the next decode as one code point.
  if (carry_.empty()) return decode(bytes, out);
  std::string joined = std::move(carry_);
  carry_.clear();
  joined.append(bytes);
  decode(joined, out);
}

void SourceTextDecoder::finish(std::string& out) {
  // What is carried is the start of one well-formed sequence: one maximal ill-formed part.
  if (!carry_.empty()) out += "\xEF\xBF\xBD";
  carry_.clear();
  // Clearing after_cr_ lets the decoder start a new stream; without finish a carried part never
  // reaches out.
  after_cr_ = false;
}

void SourceTextDecoder::decode(std::string_view bytes, std::string& out) {
  const Byte* p = bytes_of(bytes);
  const Byte* end = p + bytes.size();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const Byte b = p[i];
    if (b < 0x80) {
      // A run of plain ASCII goes over in one append.
      std::size_t run = i;
      // after_cr_ outlives a piece, so "a\r" then "\nb" gives "a\nb": the CR writes LF and the LF
      // right after it is dropped.
      if (b == '\n' && after_cr_) {
        ++i;
      } else if (b == '\r') {
        out.push_back('\n');
        ++i;
      } else {
        while (run < n && p[run] < 0x80 && p[run] != '\r') ++run;
        // The run stops before a CR or a non-ASCII byte, so b is not a CR and after_cr_ ends
        // false.
        out.append(bytes.data() + i, run - i);
        i = run;
      }
      after_cr_ = b == '\r';
      continue;
    }
    // A non-ASCII byte between a CR and an LF keeps them apart.
    after_cr_ = false;
    std::size_t bad = 0;
    const std::size_t len = scan_sequence(p + i, end, bad);
    if (len > 0) {
      out.append(bytes.data() + i, len);
      i += len;
    } else if (i + bad == n && b >= 0xC2 && b <= 0xF4) {
      // A well-formed start cut by the end of this piece: the next piece may complete it.
      carry_.assign(bytes.data() + i, bad);
      // i + bad reaches the end only when the input ran out inside the sequence, so the carry
      // holds a valid lead and its good continuation bytes, one to three bytes, for the next feed
      // or finish.
      return;
    } else {
      // Decoding resumes at the byte that broke the sequence.
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
}

// --- Python's whitespace ------------------------------------------------------------------

bool is_py_space(char32_t cp) {
  // The same set space_length matches by bytes.
  if (cp < 0x80) return is_ascii_space(static_cast<Byte>(cp));
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The same code points as is_py_space, written as the inside of a regex bracket class with \x{...}
// escapes, so a pattern built on it matches the same whitespace.
const char* const PY_SPACE_CLASS =
    "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
    "\\x{202f}\\x{205f}\\x{3000}";

std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> words;
  // Runs of whitespace separate words and none is empty: "  a  b " gives "a" and "b", and blank
  // text gives no words.
  std::size_t i = skip_spaces(text, 0);
  while (i < text.size()) {
    const std::size_t end = skip_word(text, i);
    words.emplace_back(text.substr(i, end - i));
    i = skip_spaces(text, end);
  }
  return words;
}

std::string strip_whitespace(std::string_view text) {
  // The end is trimmed first and the start skipped within it, so whitespace-only text gives begin
  // equal to end and an empty result.
  const std::size_t end = trimmed_end(text);
  const std::size_t begin = skip_spaces(text.substr(0, end), 0);
  return std::string(text.substr(begin, end - begin));
}

std::string lstrip_whitespace(std::string_view text) {
  return std::string(text.substr(skip_spaces(text, 0)));
}

std::string rstrip_whitespace(std::string_view text) {
  return std::string(text.substr(0, trimmed_end(text)));
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = skip_spaces(text, 0);
  while (i < text.size()) {
    const std::size_t end = skip_word(text, i);
    // Each run of whitespace becomes one space and none is kept at the ends: "a \t b\n" gives "a
    // b".
    if (!out.empty()) out.push_back(' ');
    out.append(text.data() + i, end - i);
    i = skip_spaces(text, end);
  }
  return out;
}

std::vector<std::string> splitlines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  // Breaks are dropped and empty lines kept: "a\n\nb" gives "a", "" and "b".
  while (i < text.size()) {
    const std::size_t len = line_break_length(text, i);
    if (len == 0) {
      ++i;
      continue;
    }
    lines.emplace_back(text.substr(start, i - start));
    i += len;
    start = i;
  }
  // Text after the last break is a line; none is added when the text ends on a break or is empty.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// --- Case and character classes -----------------------------------------------------------

std::string to_lower(std::string_view utf8) {
  // ASCII text maps its letters byte by byte, as ICU's root mapping does for ASCII, with no UTF-16
  // round trip.
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
  }
  return change_case(utf8, u_strToLower);
}

std::string to_upper(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    return out;
  }
  return change_case(utf8, u_strToUpper);
}

bool is_py_alnum(char32_t cp) {
  // OR with 0x20 folds A..Z onto a..z, while nearby non-letters stay outside: '@' becomes '`'.
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  return has_type(cp, ALNUM_MASK);
}

bool is_py_word(char32_t cp) { return cp == '_' || is_py_alnum(cp); }

bool is_py_decimal(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return has_type(cp, U_GC_ND_MASK);
}

int decimal_value(char32_t cp) {
  // -1 for anything that is not a decimal digit; otherwise ICU's digit value, 7 for '7'.
  if (!is_py_decimal(cp)) return -1;
  return u_charDigitValue(static_cast<UChar32>(cp));
}

bool is_py_alpha(char32_t cp) {
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return has_type(cp, LETTER_MASK);
}

bool is_py_upper(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  // Reads the Uppercase property, not the general category that is_py_alpha reads.
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
}

// --- Small string helpers -----------------------------------------------------------------

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::vector<std::string> split(std::string_view text, std::string_view sep) {
  // An empty separator would match at start again and again without advancing.
  if (sep.empty()) throw InvalidInputError("empty separator");
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Searching from the end of the last match keeps matches from overlapping: "aaa" split on "aa"
  // gives "" and "a".
  for (std::size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep, start)) {
    parts.emplace_back(text.substr(start, at - start));
    start = at + sep.size();
  }
  // The rest always becomes the last part: "a,,b" on "," gives "a", "" and "b", and empty text
  // gives one empty part.
  parts.emplace_back(text.substr(start));
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts; no parts give an empty string.
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match at start again and again without advancing.
  if (from.empty()) throw InvalidInputError("empty text to replace");
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // Matches are replaced left to right without overlap: "aaa" with "aa" to "b" gives "ba".
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.data() + start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text.data() + start, text.size() - start);
  return out;
}

namespace {

// The controls of bidirectional text (marks, embeddings, overrides, isolates): a terminal
// obeys them, so a name holding one shows as another name and turns the rest of the line.
bool is_bidi_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string printable(std::string_view text) {
  const Byte* p = bytes_of(text);
  const Byte* end = p + text.size();
  const auto plain = [](Byte byte) { return byte >= 0x20 && byte < 0x7F; };
  // Text of printable ASCII only is returned as it is.
  if (std::all_of(p, end, plain)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  char escape[8];
  while (p < end) {
    std::size_t bad = 0;
    const std::size_t length = scan_sequence(p, end, bad);
    if (length == 1 && plain(*p)) {
      out += static_cast<char>(*p);
    } else if (length == 1 && (*p == '\t' || *p == '\n' || *p == '\r')) {
      out += *p == '\t' ? "\\t" : *p == '\n' ? "\\n" : "\\r";
    } else if (length > 1) {
      std::size_t at = 0;
      const char32_t cp = next_code_point({reinterpret_cast<const char*>(p), length}, at);
      if ((cp >= 0x80 && cp < 0xA0) || is_bidi_control(cp)) {  // C1 controls, bidi controls
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
        out += escape;
      } else {
        out.append(reinterpret_cast<const char*>(p), length);
      }
    } else {  // another control character, or a byte that is not UTF-8
      // One byte is escaped: a control, DEL, or a byte of an ill-formed part.
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(*p));
      out += escape;
    }
    // An ill-formed part advances one byte at a time, so each of its bytes gets its own \x escape.
    p += length == 0 ? 1 : length;
  }
  return out;
}

}  // namespace nurvex::common
