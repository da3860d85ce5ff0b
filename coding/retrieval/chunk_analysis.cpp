#include "coding/retrieval/chunk_analysis.hpp"

#include <algorithm>
#include <functional>

#include "coding/retrieval/ascii_words.hpp"
#include "coding/retrieval/coding_hybrid_retriever.hpp"
#include "common/python.hpp"
#include "common/text.hpp"

namespace nurvex::coding::retrieval {

TermId Vocabulary::intern(const std::string& term) {
  return ids_.try_emplace(term, static_cast<TermId>(ids_.size())).first->second;
}

std::optional<TermId> Vocabulary::find(const std::string& term) const {
  const auto it = ids_.find(term);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

bool ChunkAnalysis::made_from(const ChunkSource& source) const {
  return source.name == source_name_ && source.summary == source_summary_ &&
         source.content == source_content_ && source.type == source_type_ &&
         std::equal(source.keywords.begin(), source.keywords.end(), source_keywords_.begin(),
                    source_keywords_.end());
}

std::uint8_t ChunkAnalysis::places_of(TermId term) const {
  const auto it = std::lower_bound(terms_.begin(), terms_.end(), term,
                                   [](const auto& entry, TermId id) { return entry.first < id; });
  return it != terms_.end() && it->first == term ? it->second : 0;
}

ChunkAnalysisDraft::ChunkAnalysisDraft(const ChunkSource& source)
    : analysis_(std::make_unique<ChunkAnalysis>()) {
  ChunkAnalysis& a = *analysis_;
  a.source_keywords_.assign(source.keywords.begin(), source.keywords.end());
  a.source_name_ = source.name;
  a.source_summary_ = source.summary;
  a.source_content_ = source.content;
  a.source_type_ = source.type;
  a.name = common::to_lower(source.name);
  a.summary = common::to_lower(source.summary);
  a.content = common::to_lower(source.content);
  a.type = common::to_lower(source.type);

  for (const std::string_view keyword : source.keywords) {
    terms_[common::to_lower(keyword)] |= KEYWORD;
    // Split with its letter case, so camel-case keywords give their parts.
    for (const std::string& part : CodingHybridRetriever::_decompose_compound(keyword)) {
      terms_[part] |= KEYWORD_PART;
    }
  }
  for_each_ascii_word(a.summary, [&](std::string_view word) { terms_[std::string(word)] |= IN_SUMMARY; });
  for_each_ascii_word(a.content, [&](std::string_view word) { terms_[std::string(word)] |= IN_CONTENT; });
  if (!a.name.empty()) {
    terms_[a.name] |= WHOLE_NAME;
    for (const std::string& part : CodingHybridRetriever::_decompose_compound(a.name)) {
      terms_[part] |= NAME_PART;
    }
  }
}

std::shared_ptr<const ChunkAnalysis> ChunkAnalysisDraft::finish(Vocabulary& vocabulary) && {
  auto& terms = analysis_->terms_;
  terms.reserve(terms_.size());
  for (const auto& [term, places] : terms_) terms.emplace_back(vocabulary.intern(term), places);
  std::sort(terms.begin(), terms.end());
  return std::shared_ptr<const ChunkAnalysis>(std::move(analysis_));
}

}  // namespace nurvex::coding::retrieval
