#pragma once
// Trimming query words, route tokens and identifiers of ASCII punctuation.
#include <string>
#include <string_view>

namespace nurvex::coding::store {

// One of the 32 printable ASCII characters that are neither letters, digits nor the blank.
bool is_ascii_punctuation(char c);

// Removes ASCII punctuation from both ends, as many characters as there are; the inside stays.
std::string_view trim_ascii_punctuation(std::string_view text);

}  // namespace nurvex::coding::store
