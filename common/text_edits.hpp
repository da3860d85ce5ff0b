#pragma once
// The few places where a long text changed: what a journal keeps of a large text member (a
// file's code flow skeleton) that an edit of the file changed here and there. The texts are
// compared by tokens that end after each of , { } [ ] (a JSON text's elements), so that a
// change of one element gives one edit; a text changed all over gives none.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nurvex::common {

struct TextEdit {
  std::size_t at = 0;       // where, in bytes of the text before
  std::size_t removed = 0;  // how many of its bytes go
  std::string inserted;     // and what comes in their place
};

// The edits, in order, that make `before` into `after`; nullopt when finding them would take
// more than `max_tokens` tokens removed or inserted, or when they would take more room than
// `after` itself.
std::optional<std::vector<TextEdit>> text_edits(std::string_view before, std::string_view after,
                                                std::size_t max_tokens);

// The size of the text the edits make of a text of `size` bytes; nullopt when they do not fit it
// (past its end, out of order or overlapping).
std::optional<std::size_t> edited_size(std::size_t size, const std::vector<TextEdit>& edits);

// The text the edits make of `text`. Throws InvalidInputError when they do not fit it.
std::string apply_text_edits(std::string_view text, const std::vector<TextEdit>& edits);

// Whether every byte of the text is ASCII.
bool is_ascii(std::string_view text);

}  // namespace nurvex::common
