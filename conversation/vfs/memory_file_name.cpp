/*
 * Writes the chosen characters of a memory's file-name parts as %XX and reads an id back from a
 * name by reversing that.
 */
#include "conversation/vfs/memory_file_name.hpp"

#include "nurvex/memory_store/local_memory_store.hpp"

namespace nurvex::conversation::vfs {

namespace {

// Each character found in special becomes "%" and two uppercase hex digits of its byte, for
// example "_" becoming "%5F"; every other character is copied unchanged.
std::string escaped(std::string_view text, std::string_view special) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (special.find(c) == std::string_view::npos) {
      out += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// "%" is escaped too, so a literal "%" in an id comes back as itself rather than being decoded.
std::string memory_name_id(std::string_view id8) { return escaped(id8, "%_./"); }

std::string name_safe_time(std::string_view created) { return escaped(created, "%/"); }

std::string memory_id_of_name(std::string_view file_name) {
  const std::string key = memory_store::file_name_key(file_name);
  std::string id;
  id.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Needs two hex digits after the "%", in either case; otherwise the "%" is kept. For example,
    // "ab%5Fcd" gives "ab_cd", while "ab%5" stays "ab%5".
    if (key[i] == '%' && i + 2 < key.size() && hex_value(key[i + 1]) >= 0 &&
        hex_value(key[i + 2]) >= 0) {
      id += static_cast<char>(hex_value(key[i + 1]) * 16 + hex_value(key[i + 2]));
      // Skips the two digits just consumed.
      i += 2;
    } else {
      id += key[i];
    }
  }
  return id;
}

}  // namespace nurvex::conversation::vfs
