#pragma once
// Reading the fields of a chunk record: a missing key, null and any other falsy value read as
// empty; a present value of the wrong kind throws InvalidInputError.
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace nurvex::coding::builder::detail {

// A text field ("name", "content", "summary", "type").
std::string text_field(const common::Json& chunk, std::string_view key);

// A field written in its text form ("" when missing or null).
std::string text_form_field(const common::Json& chunk, std::string_view key);

// The chunk's "keywords": a list of texts; a single text counts as a one-item list.
std::vector<std::string> keyword_list(const common::Json& chunk);

}  // namespace nurvex::coding::builder::detail
