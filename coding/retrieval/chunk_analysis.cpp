#include "coding/retrieval/chunk_analysis.hpp"

#include <algorithm>
#include <functional>

#include "coding/retrieval/ascii_words.hpp"
#include "coding/retrieval/coding_hybrid_retriever.hpp"
#include "common/python.hpp"
#include "common/text.hpp"

namespace nurvex::coding::retrieval {

namespace {

inline std::string_view text_of(const common::Json& value) {
  const std::string* text = value.get_ptr<const std::string*>();
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

double number_of(const common::Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  return 0.0;
}

void mix(std::uint64_t& seed, std::uint64_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

TermId Vocabulary::intern(const std::string& term) {
  return ids_.try_emplace(term, static_cast<TermId>(ids_.size())).first->second;
}

std::optional<TermId> Vocabulary::find(const std::string& term) const {
  const auto it = ids_.find(term);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

// Only a lookup key: records are compared whole before an analysis is reused, so the content
// is sampled (its length and both ends) rather than hashed through.
std::uint64_t ChunkSource::fingerprint() const {
  constexpr std::size_t SAMPLE = 64;
  const std::hash<std::string_view> hash;
  std::uint64_t seed = keywords.size();
  for (const std::string_view keyword : keywords) mix(seed, hash(keyword));
  for (const std::string_view text : {name, summary, type}) mix(seed, hash(text));
  mix(seed, content.size());
  mix(seed, hash(content.substr(0, SAMPLE)));
  mix(seed, hash(content.substr(content.size() - std::min(content.size(), SAMPLE))));
  return seed;
}

ChunkFields read_chunk_fields(const common::Json& chunk) {
  ChunkFields fields;
  const common::Json* hash_id = nullptr;
  const common::Json* embedding_id = nullptr;
  for (auto it = chunk.begin(); it != chunk.end(); ++it) {
    const std::string_view key = it.key();
    const common::Json& value = it.value();
    if (key == "content") {
      fields.source.content = text_of(value);
    } else if (key == "keywords") {
      if (const auto* keywords = value.get_ptr<const common::Json::array_t*>()) {
        fields.source.keywords.reserve(keywords->size());
        for (const common::Json& keyword : *keywords) {
          if (keyword.is_string()) fields.source.keywords.push_back(text_of(keyword));
        }
      }
    } else if (key == "name") {
      fields.source.name = text_of(value);
    } else if (key == "summary") {
      fields.source.summary = text_of(value);
    } else if (key == "type") {
      fields.source.type = text_of(value);
    } else if (key == "start_line") {
      fields.start_line = number_of(value);
    } else if (key == "end_line") {
      fields.end_line = number_of(value);
    } else if (key == "hash_id") {
      hash_id = &value;
    } else if (key == "embedding_id") {
      embedding_id = &value;
    }
  }
  const common::Json* key = hash_id != nullptr && common::truthy(*hash_id) ? hash_id : embedding_id;
  if (key != nullptr) fields.vector_key = text_of(*key);
  return fields;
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
