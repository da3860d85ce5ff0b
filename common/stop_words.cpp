/*
 * Looks a lower-cased word up in a hash set built once, on the first call, from STOP_WORDS.
 */
#include "common/stop_words.hpp"

#include <string>
#include <unordered_set>

namespace nurvex::common {

bool is_stop_word(std::string_view lower_word) {
  static const std::unordered_set<std::string_view> words(STOP_WORDS.begin(), STOP_WORDS.end());
  return words.contains(lower_word);
}

}  // namespace nurvex::common
