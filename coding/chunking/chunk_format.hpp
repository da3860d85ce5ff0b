#pragma once
// How a chunk's source text becomes its stored content, hash and token estimate.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nurvex::coding::chunking {

// Lines as the Python parser counts them: a line ends at LF, CR or CR LF; nothing else breaks
// a line. The empty text has no lines and a final line end opens no further line.
std::vector<std::string> split_source_lines(std::string_view text);

// Each line as "line:" + its number + " " + its text, all joined by one blank.
std::string numbered_content(const std::vector<std::string>& lines, std::int64_t first_line);

// SHA-256 hex of the text with whitespace runs collapsed to one blank and the ends trimmed,
// so reformatting never changes it.
std::string chunk_hash_id(std::string_view source_text);

// Code points of the numbered content times TOKENS_PER_CHAR_RATIO, truncated.
std::int64_t chunk_token_count(std::string_view numbered);

}  // namespace nurvex::coding::chunking
