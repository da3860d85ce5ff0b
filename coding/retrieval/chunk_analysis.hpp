#pragma once
// The query-independent analysis of one stored chunk: its lower-cased texts and the places
// where each of its terms occurs. Terms are numbered through a Vocabulary, so membership tests
// during scoring compare small integers instead of hashing texts.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

// Append-only numbering of terms, safe to use from several threads at once: terms are spread
// over shards by hash, each with its own lock and numbering (a term's id says its shard).
class Vocabulary {
 public:
  TermId intern(std::string_view term);
  std::optional<TermId> find(std::string_view term) const;
  std::size_t size() const;

 private:
  static constexpr unsigned SHARD_BITS = 6;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<std::string, TermId, Hash, std::equal_to<>> ids;
  };
  std::array<Shard, std::size_t{1} << SHARD_BITS> shards_;
};

using store::ChunkFields;
using store::ChunkSource;
using store::read_chunk_fields;

class ChunkAnalysis {
 public:
  // Lower case.
  std::string name;
  std::string summary;
  std::string type;

  // True when this analysis was made from exactly these fields.
  bool made_from(const ChunkSource& source) const;
  // Places of the term in the chunk (0 when it does not occur).
  std::uint8_t places_of(TermId term) const;
  // The lower-cased content, made when asked for (few questions need it; kept, it would double
  // what the analyses of a large store hold).
  std::string lower_content() const;

 private:
  friend class ChunkAnalysisDraft;
  // The fields it was made from, as views kept valid by their owner (the mapped mirror of the
  // records, or the record): the fields are compared, not copied.
  std::shared_ptr<const void> source_owner_;
  ChunkSource source_;
  std::vector<std::pair<TermId, std::uint8_t>> terms_;  // sorted by term id
};

// The analysis before its terms are numbered; made without any lock, finished under the lock
// of the vocabulary.
class ChunkAnalysisDraft {
 public:
  // `owner` keeps the source's views valid for as long as the analysis lives.
  ChunkAnalysisDraft(const ChunkSource& source, std::shared_ptr<const void> owner);
  // Its terms point into its own texts: it stays where it was made.
  ChunkAnalysisDraft(const ChunkAnalysisDraft&) = delete;
  ChunkAnalysisDraft& operator=(const ChunkAnalysisDraft&) = delete;
  // Numbers the terms (the vocabulary may be shared by drafts finished on other threads).
  std::shared_ptr<const ChunkAnalysis> finish(Vocabulary& vocabulary) &&;

 private:
  void add(std::string_view term, std::uint8_t place) { terms_[term] |= place; }
  void add_owned(std::string term, std::uint8_t place);

  std::unique_ptr<ChunkAnalysis> analysis_;
  std::string content_;          // lower case; terms point into it
  std::deque<std::string> own_;  // other terms made here
  std::unordered_map<std::string_view, std::uint8_t> terms_;
};

}  // namespace nurvex::coding::retrieval
