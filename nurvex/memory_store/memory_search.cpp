// Adding memories (with their vectors), keyword search on FTS5 and hybrid search.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "nurvex/memory_store/hybrid_scores.hpp"
#include "nurvex/memory_store/item_tables.hpp"
#include "nurvex/memory_store/keyword_query.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"
#include "nurvex/memory_store/records.hpp"
#include "nurvex/memory_store/sqlite_db.hpp"
#include "nurvex/memory_store/vector_blob.hpp"

namespace nurvex::memory_store {

namespace {

// Keyword hits of one agent, best first (newest first among equal scores); limit < 0: all.
// bm25 is lower for better matches, so its negation is the (positive) score.
std::vector<std::pair<std::int64_t, double>> keyword_scores(Database& db,
                                                            std::string_view agent_id,
                                                            const std::string& expression,
                                                            std::int64_t limit) {
  auto query = db.prepare(
      "SELECT m.seq, -bm25(memory_fts) AS score FROM memory_fts "
      "JOIN memories m ON m.seq = memory_fts.rowid "
      "WHERE memory_fts MATCH ?1 AND m.agent_id = ?2 "
      "ORDER BY score DESC, m.seq DESC LIMIT ?3");
  query.bind(1, expression).bind(2, agent_id).bind(3, limit);
  std::vector<std::pair<std::int64_t, double>> scores;
  while (query.step()) scores.emplace_back(query.column_int64(0), query.column_double(1));
  return scores;
}

// Records with "score"; the caller holds a read transaction.
Json keyword_hits(Database& db, std::string_view agent_id, std::string_view query_text,
                  int top_k) {
  Json hits = Json::array();
  const auto expression = keyword_match_expression(query_text);
  if (top_k <= 0 || !expression) return hits;
  for (const auto& [seq, score] : keyword_scores(db, agent_id, *expression, top_k)) {
    Json hit = read_record(db, ItemTable::Memories, seq);
    hit["score"] = score;
    hits.push_back(std::move(hit));
  }
  return hits;
}

// The embedding of a text, or none when the service failed.
embedding::Vector embed_or_none(embedding::RemoteEmbeddingClient& client,
                                const std::string& text) {
  auto result = client.embed_checked(text);
  return result.ok ? result.vector : nullptr;
}

}  // namespace

std::string LocalMemoryStore::add_memory(std::string_view agent_id, const MemoryFields& fields) {
  NewItem item{.id = common::uuid4(), .created_at = common::now_local_iso()};
  item.record = make_memory_record(fields, item.id, item.created_at);
  item.folder = item.record["memory_type"].get<std::string>();

  // Embedded before the write lock is taken: the service may be slow.
  embedding::Vector vector;
  if (embedding_client_) {
    if (const auto text = embedding_text(item.record)) {
      vector = embed_or_none(*embedding_client_, *text);
    }
  }

  std::lock_guard guard(mutex_);
  WriteTransaction transaction(*db_);
  const std::int64_t seq = insert_item(*db_, ItemTable::Memories, agent_id, item);
  if (vector) store_vector(*db_, seq, vector->tolist());
  transaction.commit();
  return item.id;
}

void LocalMemoryStore::embed_and_store(const std::vector<std::int64_t>& seqs,
                                       const std::vector<std::string>& texts) {
  if (!embedding_client_ || texts.empty()) return;
  const auto results = embedding_client_->embed_batch_checked(texts);
  std::lock_guard guard(mutex_);
  WriteTransaction transaction(*db_);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].ok && results[i].vector) store_vector(*db_, seqs[i], results[i].vector->tolist());
  }
  transaction.commit();
}

Json LocalMemoryStore::search_memory(std::string_view agent_id, std::string_view query,
                                     int top_k) {
  std::lock_guard guard(mutex_);
  ReadTransaction snapshot(*db_);
  return keyword_hits(*db_, agent_id, query, top_k);
}

Json LocalMemoryStore::hybrid_search_memory(std::string_view agent_id, std::string_view query,
                                            int top_k) {
  if (top_k <= 0) return Json::array();
  const std::string query_text(query);
  embedding::Vector query_vector;
  if (embedding_client_ && !common::strip_whitespace(query_text).empty()) {
    query_vector = embed_or_none(*embedding_client_, query_text);
  }
  if (!query_vector) return search_memory(agent_id, query, top_k);

  // The service answers: embed the memories whose embedding failed earlier.
  std::vector<std::int64_t> missing_seqs;
  std::vector<std::string> missing_texts;
  {
    std::lock_guard guard(mutex_);
    auto missing = db_->prepare(
        "SELECT m.seq, m.record FROM memories m "
        "LEFT JOIN memory_vectors v ON v.memory_seq = m.seq "
        "WHERE m.agent_id = ? AND v.memory_seq IS NULL ORDER BY m.seq");
    missing.bind(1, agent_id);
    while (missing.step()) {
      if (auto text = embedding_text(common::parse_json(missing.column_text(1)))) {
        missing_seqs.push_back(missing.column_int64(0));
        missing_texts.push_back(std::move(*text));
      }
    }
  }
  embed_and_store(missing_seqs, missing_texts);

  std::lock_guard guard(mutex_);
  ReadTransaction snapshot(*db_);
  struct Candidate {
    double semantic = 0.0;
    double keyword = 0.0;
  };
  std::map<std::int64_t, Candidate> candidates;
  // The cosine similarity, with the query's norm taken once rather than once per memory.
  const double query_norm = embedding::vector_norm(query_vector);
  auto vectors = db_->prepare(
      "SELECT v.memory_seq, v.vector FROM memory_vectors v "
      "JOIN memories m ON m.seq = v.memory_seq WHERE m.agent_id = ?");
  vectors.bind(1, agent_id);
  while (vectors.step()) {
    auto values = decode_vector(vectors.column_blob(1));
    // A vector of another dimension (the service changed its model) cannot be compared.
    if (values.size() != query_vector->size()) continue;
    const auto vector = embedding::create_vector(values);
    const double norm = embedding::vector_norm(vector);
    candidates[vectors.column_int64(0)].semantic =
        query_norm == 0.0 || norm == 0.0
            ? 0.0
            : embedding::vector_dot(query_vector, vector) / (query_norm * norm);
  }
  if (candidates.empty()) return keyword_hits(*db_, agent_id, query, top_k);

  if (const auto expression = keyword_match_expression(query)) {
    const auto scores = keyword_scores(*db_, agent_id, *expression, -1);
    const double best = scores.empty() ? 0.0 : scores.front().second;
    for (const auto& [seq, score] : scores) {
      candidates[seq].keyword = best > 0.0 ? score / best : 0.0;
    }
  }

  std::vector<std::pair<std::int64_t, HybridScores>> ranked;
  for (const auto& [seq, candidate] : candidates) {
    const auto scores =
        hybrid_scores(candidate.semantic, candidate.keyword, SEMANTIC_WEIGHT, KEYWORD_WEIGHT);
    if (scores.hybrid > 0.0) ranked.emplace_back(seq, scores);
  }
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second.hybrid != b.second.hybrid) return a.second.hybrid > b.second.hybrid;
    return a.first > b.first;  // the newest first among equal scores
  });
  if (ranked.size() > static_cast<std::size_t>(top_k)) ranked.resize(top_k);

  Json hits = Json::array();
  for (const auto& [seq, scores] : ranked) {
    Json hit = read_record(*db_, ItemTable::Memories, seq);
    set_hybrid_keys(hit, scores);
    hits.push_back(std::move(hit));
  }
  return hits;
}

Json LocalMemoryStore::get_vector_stats(std::string_view agent_id) {
  std::lock_guard guard(mutex_);
  ReadTransaction snapshot(*db_);
  auto embedded = db_->prepare(
      "SELECT count(*) FROM memory_vectors v JOIN memories m ON m.seq = v.memory_seq "
      "WHERE m.agent_id = ?");
  embedded.bind(1, agent_id);
  Json stats = Json::object();
  stats["enabled"] = enable_vectors_;
  stats["agent_id"] = std::string(agent_id);
  stats["total_memories"] = count_items(*db_, ItemTable::Memories, agent_id);
  stats["embedded_memories"] = embedded.step() ? embedded.column_int64(0) : 0;
  stats["dimension"] = embedding_client_ ? Json(embedding_client_->dimension()) : Json();
  return stats;
}

}  // namespace nurvex::memory_store
