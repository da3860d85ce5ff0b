// The scoring pass: every stored chunk of the agent that passes the path filters is scored by
// query-embedding cosine similarity, the keyword score and the line-number boost.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "coding/retrieval/analysis_cache.hpp"
#include "coding/retrieval/chunk_analysis.hpp"
#include "coding/retrieval/coding_hybrid_retriever.hpp"
#include "coding/retrieval/keyword_score.hpp"
#include "coding/retrieval/scoring_candidates.hpp"
#include "coding/retrieval/vector_similarity.hpp"
#include "coding/store/ascii_punctuation.hpp"
#include "common/errors.hpp"
#include "common/log.hpp"
#include "common/mapped_file.hpp"
#include "common/parallel_for.hpp"
#include "common/path_name.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"
#include "common/text.hpp"

namespace nurvex::coding::retrieval {

using store::trim_ascii_punctuation;

namespace {

const common::Logger logger("sorvane");

// Hits must score above this.
constexpr double MIN_SCORE = 0.01;
// Analyses kept beyond twice those a search of every stored chunk used (plus this), or beyond
// twice the stored chunks, are swept.
constexpr std::size_t SWEEP_SLACK = 1024;

// The weight of the vector score by intent; "concept" and anything else use the caller's alpha.
double effective_alpha_for(const std::string& intent, double alpha) {
  if (intent == "symbol") return 0.35;
  if (intent == "usage") return 0.4;
  if (intent == "broad") return 0.45;
  if (intent == "line") return 0.3;
  return alpha;
}

bool all_zero(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double x) { return x == 0.0; });
}

// A file passes the file-name filter when the filter occurs in its path, or the filter's last
// component in the path's last component (both lower case, "\" read as "/").
bool passes_file_filter(const std::string& file_path, const std::string& file_filter) {
  const std::string normalized_filter = common::to_lower(common::replace_all(file_filter, "\\", "/"));
  const std::string path_lower = common::to_lower(file_path);
  if (path_lower.find(normalized_filter) != std::string::npos) return true;
  return common::path_name(path_lower).find(common::path_name(normalized_filter)) !=
         std::string_view::npos;
}

// The stored chunk as a hit shows it.
common::Json hit_chunk(const common::Json& chunk) {
  common::Json shown = common::Json::object();
  for (auto it = chunk.begin(); it != chunk.end(); ++it) {
    const std::string& key = it.key();
    if (key == "hash_id" || key == "embedding_id" || key == "vector" || key == "token_count" ||
        key == "language") {
      continue;
    }
    shown[key] = it.value();
  }
  return shown;
}

// The question's keywords (expanded one level), line numbers, route patterns and words.
QueryTerms analyse_query(const CodingHybridRetriever& retriever, const std::string& query,
                         const std::optional<std::vector<std::string>>& route_tokens) {
  QueryTerms terms;
  for (const std::string& token : common::split_whitespace(query)) {
    const std::string lowered = common::to_lower(token);
    const std::string cleaned(trim_ascii_punctuation(lowered));
    if (cleaned.empty() || STOP_WORDS.count(cleaned)) continue;
    terms.query_keywords.insert(cleaned);
    terms.query_keywords.merge(CodingHybridRetriever::_decompose_compound(cleaned));
  }
  terms.query_keywords.erase("");
  terms.original_query_keywords = terms.query_keywords;
  terms.query_keywords = retriever._expand_concepts(terms.query_keywords);
  terms.query_line_numbers = CodingHybridRetriever::_extract_line_numbers(query);
  if (route_tokens) {
    for (const std::string& rt : *route_tokens) {
      const std::string clean_rt(trim_ascii_punctuation(rt));
      terms.route_patterns.push_back(clean_rt);
      for (const std::string& segment : common::split(clean_rt, "/")) {
        if (!segment.empty() && !STOP_WORDS.count(segment)) {
          terms.query_keywords.insert(common::to_lower(segment));
        }
      }
    }
  }
  for (std::string& word : common::split_whitespace(common::to_lower(query))) {
    if (!STOP_WORDS.count(word)) terms.q_words.push_back(std::move(word));
  }
  return terms;
}

std::vector<std::string_view> file_paths_of(const store::RecordTable& records) {
  std::vector<std::string_view> file_paths;
  file_paths.reserve(records.size());
  for (std::size_t f = 0; f < records.size(); ++f)
    file_paths.push_back(records.summary(f).file_path);
  return file_paths;
}

// Which files pass the path filters, by index; empty when nothing is filtered.
std::vector<bool> passing_files(const std::vector<std::string_view>& file_paths,
                                const std::optional<std::string>& file_filter,
                                const std::optional<std::vector<std::string>>& file_paths_filter) {
  std::optional<std::unordered_set<std::string>> normalized_file_paths_filter;
  if (file_paths_filter && !file_paths_filter->empty()) {
    normalized_file_paths_filter.emplace();
    for (const std::string& p : *file_paths_filter) {
      normalized_file_paths_filter->insert(common::normalize_path(p));
    }
  }
  const bool filter_by_name = file_filter && !file_filter->empty();
  if (!normalized_file_paths_filter && !filter_by_name) return {};

  std::vector<bool> passing(file_paths.size());
  for (std::size_t f = 0; f < file_paths.size(); ++f) {
    const std::string file_path(file_paths[f]);
    passing[f] = (!normalized_file_paths_filter ||
                  normalized_file_paths_filter->count(common::normalize_path(file_path))) &&
                 (!filter_by_name || passes_file_filter(file_path, *file_filter));
  }
  return passing;
}

// The chunks of the stored files that pass (passing empty: every file), file by file in stored
// order, with their vectors. stored_chunks receives the number of stored chunks before
// filtering.
std::vector<Candidate> collect_candidates(const store::RecordTable& records,
                                          const vectors::VectorsSnapshot& all_vectors,
                                          const std::vector<std::string_view>& file_paths,
                                          const std::vector<bool>& passing,
                                          std::size_t& stored_chunks) {
  std::vector<std::size_t> first(records.size() + 1, 0);  // each file's first candidate
  stored_chunks = 0;
  for (std::size_t f = 0; f < records.size(); ++f) {
    const std::vector<store::ChunkSummary>& chunks = records.summary(f).chunks;
    stored_chunks += chunks.size();
    first[f + 1] = first[f];
    if (!passing.empty() && !passing[f]) continue;
    for (const store::ChunkSummary& chunk : chunks) first[f + 1] += chunk.object ? 1 : 0;
  }
  std::vector<Candidate> candidates(first.back());
  common::parallel_for(records.size(), 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t f = begin; f < end; ++f) {
      if (!passing.empty() && !passing[f]) continue;
      const std::vector<store::ChunkSummary>& chunks = records.summary(f).chunks;
      std::size_t at = first[f];
      for (std::size_t j = 0; j < chunks.size(); ++j) {
        // A stored chunk that is not a record cannot be scored; it must not fail the search.
        if (!chunks[j].object) continue;
        Candidate& c = candidates[at++];
        c.file = f;
        c.chunk = j;
        c.file_path = file_paths[f];
        c.fields = chunks[j].fields;
        const store::TermDictionary* numbered_by = records.summary(f).dictionary;
        if (chunks[j].analysed && numbered_by != nullptr) {
          // The analysis of the mirror (or journal image): nothing to make, nothing of the
          // chunk's texts to read.
          c.analysis = std::make_shared<const ChunkAnalysis>(chunks[j], *numbered_by,
                                                             records.summary_handle(f));
        } else {
          c.fingerprint = c.fields.source.fingerprint();
        }
        if (!c.fields.vector_key.empty() && all_vectors) {
          const std::optional<common::FloatList> found = all_vectors->find(c.fields.vector_key);
          if (found && found->size > 0) c.vector = *found;
        }
      }
    }
  });
  return candidates;
}

// Gives every candidate its analysis and the magnitude of its vector, from the agent's cache or
// freshly made (on several threads, outside the lock). `whole_store`: the candidates are every
// scorable chunk of the agent's records, of which there are `stored_chunks`.
void analyse_candidates(AgentAnalyses& cache, std::vector<Candidate>& candidates, bool whole_store,
                        std::size_t stored_chunks) {
  std::vector<std::size_t> unanalysed;
  std::vector<std::size_t> unmeasured;
  {
    std::lock_guard guard(cache.mutex);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      Candidate& c = candidates[i];
      if (!c.analysis) c.analysis = cache.find(c.fingerprint, c.fields.source);
      if (!c.analysis) unanalysed.push_back(i);
      if (!c.vector.data) continue;
      // The mirror of the vectors knows their norms.
      if (c.vector.norm >= 0.0) {
        c.vector_magnitude = c.vector.norm == 0.0 ? 1.0 : c.vector.norm;
        continue;
      }
      if (const auto it = cache.norms.find(c.vector.data); it != cache.norms.end()) {
        c.vector_magnitude = it->second.second;
      } else {
        unmeasured.push_back(i);
      }
    }
  }

  // Equal records (one chunk stored in two files) are analysed once.
  std::vector<std::size_t> draft_source;  // the candidate each draft is made from
  std::vector<std::size_t> draft_of(unanalysed.size());
  std::unordered_multimap<std::uint64_t, std::size_t> first_with;  // fingerprint -> unanalysed index
  for (std::size_t k = 0; k < unanalysed.size(); ++k) {
    const Candidate& c = candidates[unanalysed[k]];
    draft_of[k] = draft_source.size();
    const auto [begin, end] = first_with.equal_range(c.fingerprint);
    for (auto it = begin; it != end; ++it) {
      if (candidates[unanalysed[it->second]].fields.source == c.fields.source) {
        draft_of[k] = draft_of[it->second];
        break;
      }
    }
    if (draft_of[k] == draft_source.size()) {
      first_with.emplace(c.fingerprint, k);
      draft_source.push_back(unanalysed[k]);
    }
  }
  std::vector<std::optional<ChunkAnalysisDraft>> drafts(draft_source.size());
  common::parallel_for(drafts.size(), 64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t d = begin; d < end; ++d) {
      const Candidate& c = candidates[draft_source[d]];
      drafts[d].emplace(c.fields.source);
    }
  });
  common::parallel_for(unmeasured.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      Candidate& c = candidates[unmeasured[k]];
      c.vector_magnitude = magnitude(c.vector.values());
    }
  });

  // Numbered on several threads (the vocabulary takes them), then kept under the lock.
  std::vector<std::shared_ptr<const ChunkAnalysis>> finished(drafts.size());
  common::parallel_for(drafts.size(), 64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t d = begin; d < end; ++d)
      finished[d] = std::move(*drafts[d]).finish(cache.vocabulary);
  });
  std::lock_guard guard(cache.mutex);
  for (std::size_t k = 0; k < unanalysed.size(); ++k) {
    Candidate& c = candidates[unanalysed[k]];
    std::shared_ptr<const ChunkAnalysis>& analysis = finished[draft_of[k]];
    // Another search's, made meanwhile, is the one kept.
    if (const auto kept = cache.find(c.fingerprint, c.fields.source)) {
      analysis = kept;
    } else if (draft_source[draft_of[k]] == unanalysed[k]) {
      cache.chunks.emplace(c.fingerprint, analysis);
    }
    c.analysis = analysis;
  }
  for (const std::size_t i : unmeasured) {
    const Candidate& c = candidates[i];
    cache.norms.try_emplace(c.vector.data, c.vector, c.vector_magnitude);
  }

  // Records edited or removed on disk leave their analyses (and the norms of vectors no chunk
  // has any longer) behind; once those outweigh what a search of every chunk used, keep only
  // that. What is kept then follows the chunks that the records mirror does not analyse (those
  // changed since it was written), not the history of edits.
  std::size_t analyses_used = stored_chunks;
  std::size_t norms_used = stored_chunks;
  if (whole_store) {
    analyses_used = norms_used = 0;
    for (const Candidate& c : candidates) {
      analyses_used += &c.analysis->dictionary() == &cache.vocabulary ? 1 : 0;
      norms_used += c.vector.data && c.vector.norm < 0.0 ? 1 : 0;
    }
  }
  if (cache.chunks.size() > 2 * analyses_used + SWEEP_SLACK ||
      cache.norms.size() > 2 * norms_used + SWEEP_SLACK) {
    decltype(cache.chunks) kept_chunks;
    decltype(cache.norms) kept_norms;
    std::unordered_set<const ChunkAnalysis*> seen;
    for (const Candidate& c : candidates) {
      // The mirror's analyses are not kept here.
      const bool made_here = &c.analysis->dictionary() == &cache.vocabulary;
      if (made_here && seen.insert(c.analysis.get()).second) {
        kept_chunks.emplace(c.fingerprint, c.analysis);
      }
      if (c.vector.data) kept_norms.try_emplace(c.vector.data, c.vector, c.vector_magnitude);
    }
    cache.chunks = std::move(kept_chunks);
    cache.norms = std::move(kept_norms);
  }
}

// The scorable chunks of the agent's files that pass the filters, analysed: those the last
// unfiltered search resolved when the stored data is still the same, else resolved afresh.
// The result keeps alive what the candidates point into.
struct SearchCandidates {
  std::shared_ptr<const ResolvedCandidates> resolved;
  std::vector<Candidate> filtered;
  bool is_filtered = false;

  const std::vector<Candidate>& list() const {
    return is_filtered ? filtered : resolved->candidates;
  }
};

SearchCandidates search_candidates(
    AgentAnalyses& cache, const store::RecordsSnapshot& records,
    const vectors::VectorsSnapshot& all_vectors, const std::optional<std::string>& file_filter,
    const std::optional<std::vector<std::string>>& file_paths_filter) {
  SearchCandidates out;
  {
    std::lock_guard guard(cache.mutex);
    out.resolved = cache.resolved_from(records, all_vectors);
  }
  if (out.resolved) {
    const std::vector<bool> passing =
        passing_files(out.resolved->file_paths, file_filter, file_paths_filter);
    if (passing.empty()) return out;
    out.is_filtered = true;
    for (const Candidate& c : out.resolved->candidates) {
      if (passing[c.file]) out.filtered.push_back(c);
    }
    return out;
  }

  auto made = std::make_shared<ResolvedCandidates>();
  made->records = records;
  made->vectors = all_vectors;
  made->file_paths = file_paths_of(*records);
  const std::vector<bool> passing = passing_files(made->file_paths, file_filter, file_paths_filter);
  made->candidates =
      collect_candidates(*records, all_vectors, made->file_paths, passing, made->stored_chunks);
  analyse_candidates(cache, made->candidates, passing.empty(), made->stored_chunks);
  // The analyses hold what they need: the mirror's pages may leave memory.
  records->release_pages();
  // Only the whole list serves later searches, whatever their filters.
  if (passing.empty()) {
    std::lock_guard guard(cache.mutex);
    cache.resolved = made;
  }
  out.resolved = std::move(made);
  return out;
}

// Cosine similarity of each candidate's stored vector with the query vector, or 0.0 when it is
// not positive or either vector is missing. A stored vector of another size than the query's
// (made by another model) counts as missing. A zero query vector gives 0.0 whatever is stored.
// The vectors are compared on several threads, each a run of them.
std::vector<double> vector_scores(const std::vector<double>* query_vector,
                                  const std::vector<Candidate>& candidates) {
  std::vector<double> scores(candidates.size(), 0.0);
  if (query_vector == nullptr || query_vector->empty() || all_zero(*query_vector)) return scores;
  const double mag_q = magnitude(*query_vector);
  common::parallel_for(candidates.size(), 1024, [&](std::size_t begin, std::size_t end) {
    std::vector<std::size_t> with_vector;
    std::vector<std::span<const double>> stored;
    for (std::size_t i = begin; i < end; ++i) {
      if (!candidates[i].vector.data || candidates[i].vector.size != query_vector->size()) continue;
      with_vector.push_back(i);
      stored.push_back(candidates[i].vector.values());
    }
    const std::vector<double> dots = dot_products(*query_vector, stored);
    for (std::size_t v = 0; v < with_vector.size(); ++v) {
      const std::size_t i = with_vector[v];
      const double similarity = dots[v] / (mag_q * candidates[i].vector_magnitude);
      if (similarity > 0.0) scores[i] = similarity;
    }
  });
  return scores;
}

// The hits' chunks as hits show them, each record read once.
std::vector<common::Json> hit_chunks(const store::RecordTable& records,
                                     const std::vector<const Candidate*>& hits) {
  std::vector<common::Json> shown(hits.size());
  std::unordered_map<std::size_t, std::shared_ptr<const common::Json>> read;
  for (std::size_t n = 0; n < hits.size(); ++n) {
    std::shared_ptr<const common::Json>& record = read[hits[n]->file];
    if (!record) record = records.record(hits[n]->file);
    shown[n] = hit_chunk(common::get_array(*record, "chunks").at(hits[n]->chunk));
  }
  return shown;
}

}  // namespace

common::Json CodingHybridRetriever::_hybrid_search_chunks(
    std::string_view agent_id, std::string_view query_text, long long top_k, double alpha,
    const std::optional<std::string>& file_filter,
    const std::optional<std::vector<std::string>>& route_tokens,
    const std::optional<std::vector<std::string>>& file_paths_filter) {
  const std::string query(query_text);
  const std::string intent = _detect_query_intent(query);

  // The stored vectors' pages are mapped in while the query is embedded (a hint: without a
  // thread for it the scan maps them itself): first those of the vectors changed since the
  // mirror, which the search reads whole, then the mirror's. The thread allocates nothing: a
  // search that took memory on it left a server held to a small address space unable to answer
  // the calls after one that ran out.
  const vectors::VectorsSnapshot all_vectors = vector_store_._load_vectors(agent_id);
  std::vector<std::string_view> changed_pages;
  if (all_vectors) changed_pages = all_vectors->changed_list_runs();
  std::future<void> vectors_mapped;
  if (all_vectors) {
    try {
      vectors_mapped = std::async(std::launch::async, [&all_vectors, &changed_pages] {
        for (const std::string_view run : changed_pages) common::populate_pages(run);
        all_vectors->populate();
      });
    } catch (const std::system_error&) {
    }
  }

  // Query vector: without it the search goes on with keyword evidence only.
  embedding::Vector query_embedding;
  const std::vector<double>* query_vector = nullptr;
  try {
    if (!embedding_client_) throw Error("no embedding client");
    query_embedding = embedding_client_->embed(query);
    if (!query_embedding) throw Error("no embedding returned");
    query_vector = &query_embedding->tolist();
  } catch (const std::exception& e) {
    logger.warning("Embedding generation failed for query '" + query + "': " + e.what());
  }

  QueryTerms terms = analyse_query(*this, query, route_tokens);

  // Stored data, filters and flattening.
  const store::RecordsSnapshot records = store_.load_records(agent_id);
  const std::shared_ptr<AgentAnalyses> cache = analyses_->agent(agent_id);
  const SearchCandidates found =
      search_candidates(*cache, records, all_vectors, file_filter, file_paths_filter);
  const std::vector<Candidate>& candidates = found.list();
  // The question's terms in the vocabulary of the analyses.
  std::vector<const store::TermDictionary*> dictionaries = {&cache->vocabulary};
  for (const store::TermDictionary* mirrored : found.resolved->records->dictionaries()) {
    dictionaries.push_back(mirrored);
  }
  ScoringQuery scoring(terms, dictionaries);

  // Document frequencies of the original keywords over the kept chunks, and their IDF; each
  // thread counts a run of chunks.
  const std::vector<ScoringKeyword>& keywords = scoring.keywords();
  const std::size_t keyword_count = keywords.size();
  std::vector<std::uint8_t> places(candidates.size() * keyword_count);
  std::mutex counted;
  std::vector<std::size_t> doc_freq(keyword_count, 0);
  common::parallel_for(candidates.size(), 1024, [&](std::size_t begin, std::size_t end) {
    std::vector<std::size_t> freq(keyword_count, 0);
    for (std::size_t i = begin; i < end; ++i) {
      std::uint8_t* at = places.data() + i * keyword_count;
      scoring.places_in(*candidates[i].analysis, at);
      for (std::size_t k = 0; k < keyword_count; ++k) {
        if (keywords[k].original && (at[k] & TEXT_BAG_PLACES)) ++freq[k];
      }
    }
    std::lock_guard guard(counted);
    for (std::size_t k = 0; k < keyword_count; ++k) doc_freq[k] += freq[k];
  });
  const std::size_t total_docs = candidates.empty() ? 1 : candidates.size();
  for (std::size_t k = 0; k < keyword_count; ++k) {
    if (!keywords[k].original) continue;
    terms.idf[keywords[k].text] =
        std::log(static_cast<double>(total_docs + 1) / static_cast<double>(doc_freq[k] + 1)) + 1.0;
  }
  scoring.set_idf(terms.idf);

  const std::vector<double> vec_scores = vector_scores(query_vector, candidates);
  const double effective_alpha = effective_alpha_for(intent, alpha);
  // Each chunk's rounded score, or a negative one when it is not above the minimum.
  std::vector<double> final_scores(candidates.size());
  common::parallel_for(candidates.size(), 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Candidate& c = candidates[i];
      const double kw_score =
          terms.query_keywords.empty()
              ? 0.0
              : scoring.keyword_score(*c.analysis, places.data() + i * keyword_count);
      const double line_boost =
          line_match_boost(c.fields.start_line, c.fields.end_line, terms.query_line_numbers);
      const double final_score =
          vec_scores[i] * effective_alpha + kw_score * (1.0 - effective_alpha) + line_boost;
      final_scores[i] = final_score > MIN_SCORE ? common::py_round(final_score, 3) : -1.0;
    }
  });

  // The best first; among equal scores, the stored order.
  std::vector<std::size_t> scored;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (final_scores[i] >= 0.0) scored.push_back(i);
  }
  const std::size_t wanted =
      std::min(scored.size(), top_k <= 0 ? std::size_t{0} : static_cast<std::size_t>(top_k));
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(wanted),
                    scored.end(), [&](std::size_t a, std::size_t b) {
                      return final_scores[a] > final_scores[b] ||
                             (final_scores[a] == final_scores[b] && a < b);
                    });
  std::vector<const Candidate*> best;
  for (std::size_t n = 0; n < wanted; ++n) best.push_back(&candidates[scored[n]]);
  std::vector<common::Json> chunks = hit_chunks(*found.resolved->records, best);
  common::Json hits = common::Json::array();
  for (std::size_t n = 0; n < wanted; ++n) {
    common::Json hit = common::Json::object();
    hit["file_path"] = std::string(best[n]->file_path);
    hit["chunk"] = std::move(chunks[n]);
    hit["score"] = final_scores[scored[n]];
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace nurvex::coding::retrieval
