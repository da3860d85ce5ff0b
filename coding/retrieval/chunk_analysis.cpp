/*
 * Numbers terms through a sharded vocabulary and builds chunk analyses in two ways. One wraps the
 * views a records mirror already holds; the other turns a ChunkAnalysisDraft into an analysis that
 * owns copies of its texts and its term list. Either way, places_of answers by binary search over
 * terms sorted by number, and made_from compares the fields the analysis was built from with a
 * candidate source.
 */
#include "coding/retrieval/chunk_analysis.hpp"

#include <algorithm>

#include "common/parallel_for.hpp"
#include "common/text.hpp"

namespace nurvex::coding::retrieval {

namespace {

// With SHARD_BITS of 6 and a 64-bit size_t, the hash is shifted right by 58 bits, which leaves a
// shard index from 0 to 63.
std::size_t shard_of(std::string_view term, unsigned bits) {
  // The high bits: the low ones also choose the bucket within the shard.
  return std::hash<std::string_view>()(term) >> (8 * sizeof(std::size_t) - bits);
}

}  // namespace

TermId Vocabulary::intern(std::string_view term) {
  const std::size_t s = shard_of(term, SHARD_BITS);
  Shard& shard = shards_[s];
  std::lock_guard guard(shard.mutex);
  // The lookup and the insert happen under one lock, so concurrent calls for the same term get the
  // same id.
  if (const auto it = shard.ids.find(term); it != shard.ids.end()) return it->second;
  // The id puts the shard's term count above the shard index. For example, shard 5 holding two
  // terms gives its next term (2 << 6) | 5 = 133, so ids are unique across shards without a shared
  // counter.
  const auto id = static_cast<TermId>((shard.ids.size() << SHARD_BITS) | s);
  shard.ids.emplace(std::string(term), id);
  return id;
}

std::optional<TermId> Vocabulary::find(std::string_view term) const {
  const Shard& shard = shards_[shard_of(term, SHARD_BITS)];
  std::lock_guard guard(shard.mutex);
  const auto it = shard.ids.find(term);
  if (it == shard.ids.end()) return std::nullopt;
  return it->second;
}

// Shards are locked one at a time, so the total is not a single snapshot while other threads are
// interning.
std::size_t Vocabulary::size() const {
  std::size_t total = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard guard(shard.mutex);
    total += shard.ids.size();
  }
  return total;
}

ChunkAnalysis::ChunkAnalysis(const store::ChunkSummary& chunk,
                             const store::TermDictionary& dictionary,
                             std::shared_ptr<const void> owner)
    : name(chunk.lower_name),
      summary(chunk.lower_summary),
      type(chunk.lower_type),
      source_owner_(std::move(owner)),
      source_(chunk.fields.source),
      dictionary_(&dictionary),
      terms_(chunk.terms) {}

bool ChunkAnalysis::made_from(const ChunkSource& source) const { return source == source_; }

std::string ChunkAnalysis::lower_content() const { return common::to_lower(source_.content); }

std::uint8_t ChunkAnalysis::places_of(TermId term) const {
  const auto it =
      std::lower_bound(terms_.begin(), terms_.end(), term,
                       [](const TermPlaces& entry, TermId id) { return entry.term < id; });
  // The lower_bound is only valid while terms_ is sorted by ascending term number.
  return it != terms_.end() && it->term == term ? it->places : 0;
}

ChunkAnalysisDraft::ChunkAnalysisDraft(const ChunkSource& source)
    : source_(source), terms_(store::analyse_chunk_terms(source)) {}

std::shared_ptr<const ChunkAnalysis> ChunkAnalysisDraft::finish(Vocabulary& vocabulary) && {
  // Built with new because the default constructor is private and reachable only through
  // friendship, which make_shared could not use.
  auto analysis = std::shared_ptr<ChunkAnalysis>(new ChunkAnalysis());
  ChunkAnalysis& a = *analysis;
  // Copied once into their final place (views of a moved short string would dangle).
  std::vector<std::string>& texts = a.own_source_texts_;
  // The four fields plus the keywords are exactly the texts that own() copies. Reserving room for
  // all of them keeps the vector from reallocating, which would move short strings and leave the
  // views already taken dangling.
  texts.reserve(source_.keywords.size() + 4);
  const auto own = [&texts](std::string_view text) {
    texts.emplace_back(text);
    return std::string_view(texts.back());
  };
  a.source_.name = own(source_.name);
  a.source_.summary = own(source_.summary);
  a.source_.content = own(source_.content);
  a.source_.type = own(source_.type);
  a.source_.keywords.reserve(source_.keywords.size());
  for (const std::string_view keyword : source_.keywords)
    a.source_.keywords.push_back(own(keyword));
  // The analysis keeps a pointer to the vocabulary, which numbers its terms, so the vocabulary has
  // to outlive any use of dictionary().
  a.dictionary_ = &vocabulary;
  a.own_name_ = std::move(terms_.name);
  a.own_summary_ = std::move(terms_.summary);
  a.own_type_ = std::move(terms_.type);
  a.name = a.own_name_;
  a.summary = a.own_summary_;
  a.type = a.own_type_;
  // The vocabulary takes terms from several threads: a chunk of a large text file has many.
  a.own_terms_.resize(terms_.terms.size());
  // Each index i is written by exactly one call, so own_terms_ needs no lock; only intern
  // synchronises.
  common::parallel_for(terms_.terms.size(), 16384, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto& [term, places] = terms_.terms[i];
      a.own_terms_[i] = TermPlaces{vocabulary.intern(term), places, {0, 0, 0}};
    }
  });
  // Ids come back in whatever order interning gave them. Sorting them by number is what lets
  // places_of use binary search.
  std::sort(a.own_terms_.begin(), a.own_terms_.end(),
            [](const TermPlaces& x, const TermPlaces& y) { return x.term < y.term; });
  // The span views own_terms_, which is not resized after this point.
  a.terms_ = a.own_terms_;
  return analysis;
}

}  // namespace nurvex::coding::retrieval
