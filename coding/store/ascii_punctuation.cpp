#include "coding/store/ascii_punctuation.hpp"

namespace nurvex::coding::store {

bool is_ascii_punctuation(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 96) ||
         (u >= 123 && u <= 126);
}

// Only ASCII bytes are removed, so a UTF-8 sequence is never cut.
std::string_view trim_ascii_punctuation(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_ascii_punctuation(text[begin])) ++begin;
  while (end > begin && is_ascii_punctuation(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace nurvex::coding::store
