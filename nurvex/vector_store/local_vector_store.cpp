/*
 * Each of LocalVectorStore's searches runs over a JSON list of memories that the caller hands in.
 * A search validates the list and computes one score per list position. Keyword scores come from a
 * private in-memory FTS5 index, semantic scores from the embedding client, and hybrid search
 * combines both. The positions are then ranked with a stable sort, and the best memories are
 * copied with score keys attached. Every score vector has exactly one slot per memory, so a
 * position ties a score back to its input. The embedding client is fetched lazily under
 * client_lock_ and then kept.
 */
#include "nurvex/vector_store/local_vector_store.hpp"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/store_folders.hpp"
#include "common/text.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "nurvex/memory_store/keyword_query.hpp"
#include "nurvex/memory_store/records.hpp"
#include "nurvex/memory_store/sqlite_db.hpp"

namespace nurvex::vector_store {

namespace {

using memory_store::Database;

void check_memories(const Json& memories) {
  if (!memories.is_array()) throw InvalidInputError("memories must be a list");
  for (std::size_t i = 0; i < memories.size(); ++i) {
    if (!memories[i].is_object()) {
      throw InvalidInputError("memories[" + std::to_string(i) + "] must be an object");
    }
  }
}

// One keyword score per memory (0 without a match), from a private in-memory FTS5 index.
std::vector<double> keyword_scores(std::string_view query, const Json& memories) {
  // Zero is the "no match" value, which keyword_search and hybrid_search rely on when they cut the
  // ranked list at the first non-positive score.
  std::vector<double> scores(memories.size(), 0.0);
  const auto expression = memory_store::keyword_match_expression(query);
  // When the query yields no match expression, or there are no memories, every score stays 0 and
  // no database is built.
  if (!expression || memories.empty()) return scores;
  Database db;
  db.exec(memory_store::memory_index_schema("memory_fts").c_str());
  // All inserts run inside one transaction and are committed together before the search.
  db.exec("BEGIN");
  auto insert = memory_store::prepare_memory_index_insert(db, "memory_fts");
  for (std::size_t i = 0; i < memories.size(); ++i) {
    // Row ids are position + 1, so memory 0 is rowid 1, and the search below subtracts one to find
    // the slot again.
    memory_store::bind_memory_index_row(insert, static_cast<std::int64_t>(i) + 1, memories[i]);
    insert.run();
    insert.reset();
  }
  db.exec("COMMIT");
  // bm25 is lower for better matches, so it is negated, which makes larger scores better, as the
  // descending sort in keyword_search expects.
  auto search =
      db.prepare("SELECT rowid, -bm25(memory_fts) FROM memory_fts WHERE memory_fts MATCH ?");
  search.bind(1, *expression);
  while (search.step()) {
    // Only matching rows are returned; every other slot keeps its 0.
    scores[static_cast<std::size_t>(search.column_int64(0) - 1)] = search.column_double(1);
  }
  return scores;
}

// One cosine similarity per memory; none for a memory without text or whose embedding failed.
// All none when the query cannot be embedded (and then no memory is embedded).
std::vector<std::optional<double>> semantic_scores(embedding::RemoteEmbeddingClient& client,
                                                   std::string_view query,
                                                   const Json& memories) {
  // Default-constructed optionals mean "no score", and every early return leaves them all empty.
  std::vector<std::optional<double>> scores(memories.size());
  const std::string query_text(query);
  // An empty or whitespace-only query is never sent for embedding.
  if (memories.empty() || common::strip_whitespace(query_text).empty()) return scores;
  const auto query_result = client.embed_checked(query_text);
  // A failed query embedding returns before any memory text is embedded.
  if (!query_result.ok || !query_result.vector) return scores;

  // positions maps the j-th embedded text back to its memory; a memory for which embedding_text
  // gives nothing gets no entry and keeps an empty score.
  std::vector<std::size_t> positions;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < memories.size(); ++i) {
    if (auto text = memory_store::embedding_text(memories[i])) {
      positions.push_back(i);
      texts.push_back(std::move(*text));
    }
  }
  // The loop below treats results[j] as the result for texts[j], and hence for memory
  // positions[j].
  const auto results = client.embed_batch_checked(texts);
  for (std::size_t j = 0; j < results.size(); ++j) {
    if (!results[j].ok || !results[j].vector) continue;
    // A vector whose length differs from the query's is skipped rather than compared, so that
    // memory stays unscored.
    if (results[j].vector->size() != query_result.vector->size()) continue;
    scores[positions[j]] = embedding::RemoteEmbeddingClient::cosine_similarity(
        query_result.vector, results[j].vector);
  }
  return scores;
}

// The positions of the best `top_k` scores, best first, equal scores in list order.
template <typename Score, typename Better>
std::vector<std::size_t> best_positions(const std::vector<Score>& scores, int top_k,
                                        Better better) {
  std::vector<std::size_t> order(scores.size());
  // order starts as 0, 1, 2, …, and stable_sort keeps that order among equal scores, which is what
  // puts ties in list order.
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return better(scores[a], scores[b]); });
  // Every caller returns earlier for a top_k of 0 or less, so the cast sees a positive value; for
  // example, 5 scores with a top_k of 3 keep the three best positions.
  if (order.size() > static_cast<std::size_t>(top_k)) order.resize(top_k);
  return order;
}

}  // namespace

LocalVectorStore::LocalVectorStore(
    std::string root_path, std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client)
    : root_path_(std::move(root_path)), embedding_client_(std::move(embedding_client)) {}

LocalVectorStore::~LocalVectorStore() = default;

std::shared_ptr<embedding::RemoteEmbeddingClient> LocalVectorStore::embedding_client() {
  // The lock makes the lazy fetch happen once, even when searches run on several threads.
  std::lock_guard guard(client_lock_);
  if (!embedding_client_) {
    // An empty root falls back to the current directory.
    const std::filesystem::path root = root_path_.empty() ? "." : root_path_;
    common::add_store_folder(root);  // its cache folder is never followed through a link
    // This is reached only when the constructor got no client; the client obtained here is kept
    // for every later call.
    embedding_client_ =
        embedding::get_embedding_client((root / memory_store::EMBEDDING_CACHE_DIR).string());
  }
  return embedding_client_;
}

Json LocalVectorStore::keyword_search(std::string_view query, const Json& memories,
                                      int top_k) {
  check_memories(memories);
  Json hits = Json::array();
  // A non-positive top_k returns before any index is built.
  if (top_k <= 0) return hits;
  const auto scores = keyword_scores(query, memories);
  for (const std::size_t i :
       best_positions(scores, top_k, [](double a, double b) { return a > b; })) {
    // Scores are sorted in descending order, so the first non-positive one means that every later
    // one is a non-match too.
    if (scores[i] <= 0.0) break;
    // The hit is a copy, so adding "score" leaves the caller's list unchanged.
    Json hit = memories[i];
    hit["score"] = scores[i];
    hits.push_back(std::move(hit));
  }
  return hits;
}

Json LocalVectorStore::semantic_search(std::string_view /*agent_id*/, std::string_view query,
                                       const Json& memories, int top_k) {
  check_memories(memories);
  Json hits = Json::array();
  // Returning before embedding_client() means that an empty list or a non-positive top_k never
  // fetches the client.
  if (top_k <= 0 || memories.empty()) return hits;
  const auto scores = semantic_scores(*embedding_client(), query, memories);
  // Memories without a score sort last and are left out.
  const auto better = [](const std::optional<double>& a, const std::optional<double>& b) {
    // Two scores compare by value. A scored memory beats an unscored one, and two unscored
    // memories are equal, so the unscored ones gather at the end.
    if (a && b) return *a > *b;
    return a.has_value() && !b.has_value();
  };
  for (const std::size_t i : best_positions(scores, top_k, better)) {
    // Under that ordering, the first unscored position is followed only by unscored ones.
    if (!scores[i]) break;
    Json hit = memories[i];
    hit["score"] = *scores[i];
    hits.push_back(std::move(hit));
  }
  return hits;
}

Json LocalVectorStore::hybrid_search(std::string_view /*agent_id*/, std::string_view query,
                                     const Json& memories, int top_k, double semantic_weight,
                                     double keyword_weight) {
  check_memories(memories);
  Json hits = Json::array();
  if (top_k <= 0 || memories.empty()) return hits;
  const auto semantic = semantic_scores(*embedding_client(), query, memories);
  const auto keyword = keyword_scores(query, memories);
  // The best keyword score rescales the others relative to it; for keyword scores 4, 2 and 0 the
  // scaled values are 1, 0.5 and 0.
  const double best_keyword =
      keyword.empty() ? 0.0 : *std::max_element(keyword.begin(), keyword.end());

  std::vector<memory_store::HybridScores> scores;
  scores.reserve(memories.size());
  for (std::size_t i = 0; i < memories.size(); ++i) {
    // With no positive keyword score every scaled value is 0, which avoids dividing by zero. A
    // memory without a semantic score counts 0 on that side.
    const double scaled = best_keyword > 0.0 ? keyword[i] / best_keyword : 0.0;
    scores.push_back(memory_store::hybrid_scores(semantic[i].value_or(0.0), scaled,
                                                 semantic_weight, keyword_weight));
  }
  // Only the combined value ranks the memories; the component scores ride along for
  // set_hybrid_keys.
  const auto better = [](const memory_store::HybridScores& a,
                         const memory_store::HybridScores& b) { return a.hybrid > b.hybrid; };
  for (const std::size_t i : best_positions(scores, top_k, better)) {
    // Hybrid values are sorted in descending order, so the first non-positive one ends the list,
    // and memories scoring 0 are left out.
    if (scores[i].hybrid <= 0.0) break;
    Json hit = memories[i];
    memory_store::set_hybrid_keys(hit, scores[i]);
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace nurvex::vector_store
