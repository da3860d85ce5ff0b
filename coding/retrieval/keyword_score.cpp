/*
 * Scores one chunk's keyword evidence against a prepared query and gives the line-number boost. A
 * ScoringQuery is built once per query: it orders the keywords by text, looks up each keyword's
 * term id in every dictionary it is given, and keeps the route patterns, adjacent word pairs and
 * named types. places_in writes one byte of place flags per keyword for a chunk, and keyword_score
 * turns those bytes, plus the chunk's name, summary and content, into a score capped at 1.0.
 * Keyword IDFs come from the map last given to set_idf.
 */
#include "coding/retrieval/keyword_score.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/compensated_sum.hpp"
#include "common/text.hpp"

namespace nurvex::coding::retrieval {

namespace {

// These boosts are added together, and the sum is then capped at 1.0. For example, a whole-name
// match (0.8) plus a route match (0.6) gives 1.4, which becomes 1.0.
constexpr double WHOLE_NAME_BOOST = 0.8;
constexpr double NAME_PART_BOOST = 0.5;
constexpr double INSIDE_NAME_BOOST = 0.4;
constexpr double SUMMARY_BOOST = 0.4;
constexpr double CONTENT_BOOST = 0.35;
constexpr double ROUTE_BOOST = 0.6;
constexpr double TYPE_BOOST = 0.2;
constexpr double RELATIONSHIP_BOOST = 0.3;
constexpr double WORD_PAIR_BOOST = 0.25;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// Only a pointer to terms.query_keywords is kept, and keyword_score reads it, so terms must
// outlive this object.
ScoringQuery::ScoringQuery(const QueryTerms& terms,
                           const std::vector<const store::TermDictionary*>& dictionaries)
    : query_keywords_(&terms.query_keywords) {
  for (const std::string& text : terms.query_keywords) {
    ScoringKeyword keyword;
    keyword.text = text;
    keyword.original = terms.original_query_keywords.count(text) > 0;
    keyword.code_points = common::cp_length(text);
    keywords_.push_back(std::move(keyword));
  }
  // Sorting gives a fixed order, so index k means the same keyword in keywords_, in each
  // dictionary's id list and in the places bytes.
  std::sort(keywords_.begin(), keywords_.end(),
            [](const ScoringKeyword& a, const ScoringKeyword& b) { return a.text < b.text; });
  for (const store::TermDictionary* dictionary : dictionaries) {
    std::vector<std::optional<TermId>> ids;
    // A keyword absent from a dictionary gets an empty id, and places_in then writes 0 for it in
    // chunks numbered by that dictionary.
    for (const ScoringKeyword& keyword : keywords_) ids.push_back(dictionary->find(keyword.text));
    ids_.emplace_back(dictionary, std::move(ids));
  }
  originals_.assign(terms.original_query_keywords.begin(), terms.original_query_keywords.end());
  std::sort(originals_.begin(), originals_.end());
  set_idf(terms.idf);

  // Compared lower-cased, like the chunk texts they are looked for in.
  for (const std::string& pattern : terms.route_patterns) {
    route_patterns_.push_back(common::to_lower(pattern));
  }
  // Adjacent query words are paired, so "load config file" gives "load config" and "config file";
  // a query of fewer than two words gives no pairs.
  for (std::size_t i = 0; i + 1 < terms.q_words.size(); ++i) {
    word_pairs_.push_back(terms.q_words[i] + " " + terms.q_words[i + 1]);
  }
  for (const auto& [mention, type] : TYPE_QUERY_WORDS) {
    if (terms.query_keywords.count(mention)) {
      mentions_type_ = true;
      named_types_.insert(type);
    }
  }
}

void ScoringQuery::set_idf(const std::unordered_map<std::string, double>& idf) {
  const auto idf_of = [&](const std::string& text) {
    const auto it = idf.find(text);
    return it == idf.end() ? 0.0 : it->second;
  };
  for (ScoringKeyword& keyword : keywords_) {
    if (keyword.original) keyword.idf = idf_of(keyword.text);
  }
  // Summed in one fixed order (text order) with compensation, as Python's sum does.
  common::CompensatedSum total;
  for (const std::string& text : originals_) total.add(idf_of(text));
  const double sum = total.result();
  // A zero total, for instance when there are no original keywords, becomes 1.0 so the base
  // score's division stays finite.
  idf_total_ = sum == 0.0 ? 1.0 : sum;
}

void ScoringQuery::places_in(const ChunkAnalysis& chunk, std::uint8_t* places) const {
  // The chunk's dictionary is matched by address, so it must be one of the dictionaries passed to
  // the constructor.
  const auto numbered = std::find_if(ids_.begin(), ids_.end(), [&](const auto& entry) {
    return entry.first == &chunk.dictionary();
  });
  if (numbered == ids_.end()) throw std::logic_error("a chunk's dictionary was not given");
  for (std::size_t k = 0; k < keywords_.size(); ++k) {
    const std::optional<TermId>& id = numbered->second[k];
    // The caller's buffer must hold keywords_.size() bytes.
    places[k] = id ? chunk.places_of(*id) : 0;
  }
}

double ScoringQuery::keyword_score(const ChunkAnalysis& chunk, const std::uint8_t* places) const {
  // Base score: IDF share of the original keywords found, plus credit for expanded-only ones.
  double base_kw = 0.0;
  common::CompensatedSum idf_sum;
  std::size_t overlap = 0;
  std::size_t expanded_only = 0;
  std::size_t summary_hits = 0;
  std::size_t content_hits = 0;
  bool whole_name = false;
  bool name_part = false;
  for (std::size_t k = 0; k < keywords_.size(); ++k) {
    const std::uint8_t at = places[k];
    if (at == 0) continue;
    ++overlap;
    if (keywords_[k].original) {
      idf_sum.add(keywords_[k].idf);
      if (at & IN_SUMMARY) ++summary_hits;
      if (at & IN_CONTENT) ++content_hits;
    } else {
      ++expanded_only;
    }
    whole_name = whole_name || (at & WHOLE_NAME);
    name_part = name_part || (at & NAME_PART);
  }
  if (overlap > 0) {
    const double expanded_credit = 0.3 * static_cast<double>(expanded_only);
    // With half of the IDF total found and two expanded-only keywords, this gives 0.5 × 0.7 + 0.6
    // × 0.1 = 0.41.
    base_kw = (idf_sum.result() / idf_total_) * 0.7 + expanded_credit * 0.1;
    if (base_kw >= 1.0) base_kw = 1.0;
  }

  double name_match_boost = 0.0;
  if (whole_name) {
    name_match_boost = WHOLE_NAME_BOOST;
  } else if (name_part) {
    name_match_boost = NAME_PART_BOOST;
  } else if (!chunk.name.empty()) {
    // This substring test runs only when no flag marks a name match, and it also tries expanded
    // keywords.
    for (const ScoringKeyword& keyword : keywords_) {
      if (contains(chunk.name, keyword.text)) {
        name_match_boost = INSIDE_NAME_BOOST;
        break;
      }
    }
  }

  const double original_count = static_cast<double>(originals_.size());
  // summary_hits or content_hits above zero means at least one original keyword exists, so the
  // divisor is never zero. Example: 1 of 2 originals in the summary gives 0.5 × 0.4 = 0.2.
  const double summary_match_boost =
      summary_hits > 0 ? (static_cast<double>(summary_hits) / original_count) * SUMMARY_BOOST : 0.0;
  const double content_match_boost =
      content_hits > 0 ? (static_cast<double>(content_hits) / original_count) * CONTENT_BOOST : 0.0;

  double route_match_boost = 0.0;
  if (!route_patterns_.empty()) {
    // The lower-cased content is made only when the query has route patterns.
    const std::string content = chunk.lower_content();
    for (const std::string& pattern : route_patterns_) {
      if (contains(content, pattern) || contains(chunk.summary, pattern)) {
        route_match_boost = ROUTE_BOOST;
        break;
      }
    }
  }

  const double type_match_boost =
      mentions_type_ && !chunk.type.empty() && named_types_.count(std::string(chunk.type))
          ? TYPE_BOOST
          : 0.0;

  // Members of a class: the part of the name before its first "." is the class.
  double relationship_boost = 0.0;
  if (const std::size_t dot = chunk.name.find('.'); dot != std::string::npos) {
    // For the name "Parser.parse" the parent is "Parser"; an exact keyword match counts, and so
    // does a keyword of at least 4 code points found inside the parent.
    const std::string parent_class(chunk.name.substr(0, dot));
    bool related = query_keywords_->count(parent_class) > 0;
    for (std::size_t k = 0; !related && k < keywords_.size(); ++k) {
      related = keywords_[k].code_points >= 4 && contains(parent_class, keywords_[k].text);
    }
    if (related) relationship_boost = RELATIONSHIP_BOOST;
  }

  double bigram_boost = 0.0;
  for (const std::string& pair : word_pairs_) {
    if (contains(chunk.summary, pair)) {
      bigram_boost = WORD_PAIR_BOOST;
      break;
    }
  }

  double kw_score = base_kw + name_match_boost + summary_match_boost + content_match_boost +
                    route_match_boost + type_match_boost + relationship_boost + bigram_boost;
  if (kw_score >= 1.0) kw_score = 1.0;
  return kw_score;
}

double line_match_boost(double start_line, double end_line,
                        const std::vector<std::int64_t>& query_line_numbers) {
  if (query_line_numbers.empty()) return 0.0;
  // Start and end both 0 means the chunk has no line range.
  if (start_line == 0.0 && end_line == 0.0) return 0.0;
  double span = end_line - start_line;
  if (span < 1.0) span = 1.0;
  double boost = 0.0;
  for (const std::int64_t number : query_line_numbers) {
    const double ln = static_cast<double>(number);
    if (start_line <= ln && ln <= end_line) {
      // A range of 40 lines gives a tightness of 0.5 and a boost of 0.7, while a range of 20 lines
      // or fewer gives 0.9. A line within 10 of either end gives 0.3, and the largest boost over
      // all query lines is kept.
      double tightness = 20.0 / span;
      if (tightness >= 1.0) tightness = 1.0;
      boost = std::max(boost, 0.5 + 0.4 * tightness);
    } else if (std::fabs(ln - start_line) <= 10.0 || std::fabs(ln - end_line) <= 10.0) {
      boost = std::max(boost, 0.3);
    }
  }
  return boost;
}

}  // namespace nurvex::coding::retrieval
