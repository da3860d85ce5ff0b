#pragma once
// The query-independent analysis of one stored chunk as a search scores it: its lower-cased
// texts and the places where each of its terms occurs (coding/store/chunk_terms.hpp). Terms are
// numbered by a dictionary, so membership tests during scoring compare small integers instead
// of hashing texts. The analyses of the chunks in an agent's records mirror are read from the
// mirror (numbered by its dictionary); the others are made here (numbered by a Vocabulary).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "coding/store/chunk_fields.hpp"
#include "coding/store/chunk_terms.hpp"
#include "coding/store/record_table.hpp"
#include "common/json.hpp"

namespace nurvex::coding::retrieval {

using store::ChunkFields;
using store::ChunkSource;
using store::read_chunk_fields;
using store::TermId;
using store::TermPlace;
using store::TermPlaces;
using store::TEXT_BAG_PLACES;
using enum store::TermPlace;

// Append-only numbering of terms, safe to use from several threads at once: terms are spread
// over shards by hash, each with its own lock and numbering (a term's id says its shard).
class Vocabulary : public store::TermDictionary {
 public:
  TermId intern(std::string_view term);
  std::optional<TermId> find(std::string_view term) const override;
  std::size_t size() const;

 private:
  static constexpr unsigned SHARD_BITS = 6;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<std::string, TermId, Hash, std::equal_to<>> ids;
  };
  std::array<Shard, std::size_t{1} << SHARD_BITS> shards_;
};

class ChunkAnalysis {
 public:
  // The analysis a records mirror holds for a chunk: views kept valid by `owner` (the
  // summary's handle, which keeps the mirror and its dictionary).
  ChunkAnalysis(const store::ChunkSummary& chunk, const store::TermDictionary& dictionary,
                std::shared_ptr<const void> owner);
  // Its views may point into itself: it stays where it was made.
  ChunkAnalysis(const ChunkAnalysis&) = delete;
  ChunkAnalysis& operator=(const ChunkAnalysis&) = delete;

  // Lower case.
  std::string_view name;
  std::string_view summary;
  std::string_view type;

  // The dictionary that numbers its terms.
  const store::TermDictionary& dictionary() const { return *dictionary_; }
  // True when this analysis was made from exactly these fields.
  bool made_from(const ChunkSource& source) const;
  // Places of the term in the chunk (0 when it does not occur).
  std::uint8_t places_of(TermId term) const;
  // The lower-cased content, made when asked for (few questions need it; kept, it would double
  // what the analyses of a large store hold).
  std::string lower_content() const;

 private:
  friend class ChunkAnalysisDraft;
  ChunkAnalysis() = default;

  // The fields it was made from: views into the mapped mirror of the records that `source_owner_`
  // keeps, or into copies of its own. An analysis kept between searches must not keep a whole
  // record alive: an edited record would stay in memory for as long as one of its unchanged
  // chunks' analyses.
  std::shared_ptr<const void> source_owner_;
  ChunkSource source_;
  std::vector<std::string> own_source_texts_;
  const store::TermDictionary* dictionary_ = nullptr;
  std::span<const TermPlaces> terms_;  // sorted by term number
  // What an analysis made here holds itself.
  std::string own_name_;
  std::string own_summary_;
  std::string own_type_;
  std::vector<TermPlaces> own_terms_;
};

// An analysis made here: the terms made without any lock, numbered by the vocabulary (which may
// be shared by drafts finished on other threads). The source's views must stay valid until
// finish, which copies the fields into the analysis.
class ChunkAnalysisDraft {
 public:
  explicit ChunkAnalysisDraft(const ChunkSource& source);
  std::shared_ptr<const ChunkAnalysis> finish(Vocabulary& vocabulary) &&;

 private:
  ChunkSource source_;
  store::ChunkTerms terms_;
};

}  // namespace nurvex::coding::retrieval
