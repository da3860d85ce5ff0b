#pragma once
// What searches and summaries read of a stored chunk: its texts (as views into where it is kept:
// the record, or the mirror of the agent's records), its line numbers and its vector's key.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/text_views.hpp"

namespace nurvex::coding::store {

// The analysed fields of a stored chunk, as views into the record. A null or non-text value
// reads as empty, and so does a "keywords" that is not a list; keyword entries that are not
// texts are left out.
struct ChunkSource {
  common::TextViews keywords;
  std::string_view name;
  std::string_view summary;
  std::string_view content;
  std::string_view type;

  std::uint64_t fingerprint() const;
  bool operator==(const ChunkSource& other) const = default;
};

// What a search reads from a stored chunk.
struct ChunkFields {
  ChunkSource source;
  // Numbers (booleans as 1 and 0); anything else reads as 0.
  double start_line = 0.0;
  double end_line = 0.0;
  // "hash_id" when present, else "embedding_id"; empty when that is not a non-empty text.
  std::string_view vector_key;
};

// One walk over the record's keys. The views live as long as the record.
ChunkFields read_chunk_fields(const common::Json& chunk);

}  // namespace nurvex::coding::store
