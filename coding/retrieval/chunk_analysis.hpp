#pragma once
// The query-independent analysis of one stored chunk: its lower-cased texts and the places
// where each of its terms occurs. Terms are numbered through a Vocabulary, so membership tests
// during scoring compare small integers instead of hashing texts.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "coding/store/chunk_fields.hpp"
#include "common/json.hpp"

namespace nurvex::coding::retrieval {

using TermId = std::uint32_t;

// Where a term occurs in a chunk (bit flags).
enum TermPlace : std::uint8_t {
  IN_SUMMARY = 1,     // a word of the lower-cased summary
  IN_CONTENT = 2,     // a word of the lower-cased content
  KEYWORD = 4,        // a keyword, lower-cased whole
  KEYWORD_PART = 8,   // a part of a keyword (split with its letter case)
  WHOLE_NAME = 16,    // the lower-cased name (never the empty name)
  NAME_PART = 32,     // a part of the lower-cased name
};
// The token bag of document frequencies holds every place but keyword parts.
inline constexpr std::uint8_t TEXT_BAG_PLACES =
    IN_SUMMARY | IN_CONTENT | KEYWORD | WHOLE_NAME | NAME_PART;

// Append-only numbering of terms. Not synchronised: its owner locks.
class Vocabulary {
 public:
  TermId intern(const std::string& term);
  std::optional<TermId> find(const std::string& term) const;
  std::size_t size() const { return ids_.size(); }

 private:
  std::unordered_map<std::string, TermId> ids_;
};

using store::ChunkFields;
using store::ChunkSource;
using store::read_chunk_fields;

class ChunkAnalysis {
 public:
  // Lower case.
  std::string name;
  std::string summary;
  std::string content;
  std::string type;

  // True when this analysis was made from exactly these fields.
  bool made_from(const ChunkSource& source) const;
  // Places of the term in the chunk (0 when it does not occur).
  std::uint8_t places_of(TermId term) const;

 private:
  friend class ChunkAnalysisDraft;
  std::vector<std::string> source_keywords_;
  std::string source_name_;
  std::string source_summary_;
  std::string source_content_;
  std::string source_type_;
  std::vector<std::pair<TermId, std::uint8_t>> terms_;  // sorted by term id
};

// The analysis before its terms are numbered; made without any lock, finished under the lock
// of the vocabulary.
class ChunkAnalysisDraft {
 public:
  explicit ChunkAnalysisDraft(const ChunkSource& source);
  std::shared_ptr<const ChunkAnalysis> finish(Vocabulary& vocabulary) &&;

 private:
  std::unique_ptr<ChunkAnalysis> analysis_;
  std::unordered_map<std::string, std::uint8_t> terms_;
};

}  // namespace nurvex::coding::retrieval
