#pragma once
// The query-independent analysis of a stored chunk that searches score with: its lower-cased
// name, summary and type, and every term with the places where it occurs. It is made once per
// chunk: for the chunks in an agent's records mirror when the mirror is written (searches then
// only read it), for others by the search that meets them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "coding/store/chunk_fields.hpp"

namespace nurvex::coding::store {

using TermId = std::uint32_t;

// Where a term occurs in a chunk (bit flags).
enum TermPlace : std::uint8_t {
  IN_SUMMARY = 1,    // a word of the lower-cased summary
  IN_CONTENT = 2,    // a word of the lower-cased content
  KEYWORD = 4,       // a keyword, lower-cased whole
  KEYWORD_PART = 8,  // a part of a keyword (split with its letter case)
  WHOLE_NAME = 16,   // the lower-cased name (never the empty name)
  NAME_PART = 32,    // a part of the lower-cased name
};
// The token bag of document frequencies holds every place but keyword parts.
inline constexpr std::uint8_t TEXT_BAG_PLACES =
    IN_SUMMARY | IN_CONTENT | KEYWORD | WHOLE_NAME | NAME_PART;

// A term of a chunk, numbered by some dictionary, and its places; as laid out in a mirror.
struct TermPlaces {
  TermId term = 0;
  std::uint8_t places = 0;
  std::uint8_t unused[3] = {0, 0, 0};
};

// Numbers terms; each analysis says which dictionary numbered its terms.
class TermDictionary {
 public:
  virtual std::optional<TermId> find(std::string_view term) const = 0;

 protected:
  ~TermDictionary() = default;
};

// The identifier's parts of two or more characters, lower case, and the whole identifier
// (ASCII punctuation trimmed from both ends first).
std::unordered_set<std::string> decompose_compound(std::string_view token);

struct ChunkTerms {
  std::string name;  // lower case, as the others
  std::string summary;
  std::string type;
  std::vector<std::pair<std::string, std::uint8_t>> terms;  // distinct, in no order
};

ChunkTerms analyse_chunk_terms(const ChunkSource& source);

}  // namespace nurvex::coding::store
