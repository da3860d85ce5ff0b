#include "coding/retrieval/chunk_analysis.hpp"

#include <algorithm>
#include <functional>

#include "coding/retrieval/ascii_words.hpp"
#include "coding/retrieval/coding_hybrid_retriever.hpp"
#include "common/python.hpp"
#include "common/text.hpp"

namespace nurvex::coding::retrieval {

namespace {

std::size_t shard_of(std::string_view term, unsigned bits) {
  // The high bits: the low ones also choose the bucket within the shard.
  return std::hash<std::string_view>()(term) >> (8 * sizeof(std::size_t) - bits);
}

// The parts of a keyword or name, made once per thread for each distinct text: the same
// keywords recur in many chunks.
const std::vector<std::string>& compound_parts(std::string_view text) {
  thread_local std::unordered_map<std::string, std::vector<std::string>> made;
  if (made.size() > 65536) made.clear();
  auto it = made.find(std::string(text));
  if (it == made.end()) {
    const WordSet parts = CodingHybridRetriever::_decompose_compound(text);
    it = made.emplace(std::string(text), std::vector<std::string>(parts.begin(), parts.end())).first;
  }
  return it->second;
}

}  // namespace

TermId Vocabulary::intern(std::string_view term) {
  const std::size_t s = shard_of(term, SHARD_BITS);
  Shard& shard = shards_[s];
  std::lock_guard guard(shard.mutex);
  if (const auto it = shard.ids.find(term); it != shard.ids.end()) return it->second;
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

std::size_t Vocabulary::size() const {
  std::size_t total = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard guard(shard.mutex);
    total += shard.ids.size();
  }
  return total;
}

bool ChunkAnalysis::made_from(const ChunkSource& source) const { return source == source_; }

std::string ChunkAnalysis::lower_content() const { return common::to_lower(source_.content); }

std::uint8_t ChunkAnalysis::places_of(TermId term) const {
  const auto it = std::lower_bound(terms_.begin(), terms_.end(), term,
                                   [](const auto& entry, TermId id) { return entry.first < id; });
  return it != terms_.end() && it->first == term ? it->second : 0;
}

ChunkAnalysisDraft::ChunkAnalysisDraft(const ChunkSource& source, std::shared_ptr<const void> owner)
    : analysis_(std::make_unique<ChunkAnalysis>()) {
  ChunkAnalysis& a = *analysis_;
  a.source_owner_ = std::move(owner);
  a.source_ = source;
  a.name = common::to_lower(source.name);
  a.summary = common::to_lower(source.summary);
  a.type = common::to_lower(source.type);
  content_ = common::to_lower(source.content);

  for (const std::string_view keyword : source.keywords) {
    add_owned(common::to_lower(keyword), KEYWORD);
    // Split with its letter case, so camel-case keywords give their parts.
    for (const std::string& part : compound_parts(keyword)) add_owned(part, KEYWORD_PART);
  }
  // The summary and name live in the analysis, the content here: their words are views.
  for_each_ascii_word(a.summary, [&](std::string_view word) { add(word, IN_SUMMARY); });
  for_each_ascii_word(content_, [&](std::string_view word) { add(word, IN_CONTENT); });
  if (!a.name.empty()) {
    add(a.name, WHOLE_NAME);
    for (const std::string& part : compound_parts(a.name)) add_owned(part, NAME_PART);
  }
}

void ChunkAnalysisDraft::add_owned(std::string term, std::uint8_t place) {
  if (const auto it = terms_.find(term); it != terms_.end()) {
    it->second |= place;
    return;
  }
  own_.push_back(std::move(term));
  terms_.emplace(own_.back(), place);
}

std::shared_ptr<const ChunkAnalysis> ChunkAnalysisDraft::finish(Vocabulary& vocabulary) && {
  auto& terms = analysis_->terms_;
  terms.reserve(terms_.size());
  for (const auto& [term, places] : terms_) terms.emplace_back(vocabulary.intern(term), places);
  std::sort(terms.begin(), terms.end());
  return std::shared_ptr<const ChunkAnalysis>(std::move(analysis_));
}

}  // namespace nurvex::coding::retrieval
