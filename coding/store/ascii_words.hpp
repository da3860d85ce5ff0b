#pragma once
// The maximal runs of [a-z0-9_] in a text: the word sets of lower-cased chunk texts.
#include <cstddef>
#include <string_view>

namespace nurvex::coding::store {

inline bool is_ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Calls visit(word) for every run, left to right. The characters are ASCII, so scanning the
// UTF-8 bytes finds exactly the runs a code-point scan would.
template <typename Visit>
void for_each_ascii_word(std::string_view text, Visit&& visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_word_char(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && is_ascii_word_char(text[i])) ++i;
    visit(text.substr(start, i - start));
  }
}

}  // namespace nurvex::coding::store
