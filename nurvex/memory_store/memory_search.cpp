// Adding memories (with their vectors), keyword search on FTS5 and hybrid search over the
// vectors that the store keeps in memory (vector_cache.hpp).
#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "nurvex/memory_store/hybrid_scores.hpp"
#include "nurvex/memory_store/item_tables.hpp"
#include "nurvex/memory_store/keyword_query.hpp"
#include "nurvex/memory_store/keyword_scores.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"
#include "nurvex/memory_store/records.hpp"
#include "nurvex/memory_store/sqlite_db.hpp"
#include "nurvex/memory_store/vector_cache.hpp"

namespace nurvex::memory_store {

namespace {

// Records with "score"; the caller holds a read transaction.
Json keyword_hits(Database& db, std::string_view agent_id, std::string_view query_text,
                  int top_k) {
  Json hits = Json::array();
  const auto expression = keyword_match_expression(query_text);
  if (top_k <= 0 || !expression) return hits;
  const auto scores = agent_keyword_scores(db, agent_id, *expression);
  const std::size_t count = std::min(scores.size(), static_cast<std::size_t>(top_k));
  for (std::size_t i = 0; i < count; ++i) {
    const auto& [seq, score] = scores[i];
    // Room for the score first: growing the record would copy its texts.
    Json hit = common::with_room_for(read_record(db, ItemTable::Memories, seq), 1);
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

struct Weights {
  double semantic = SEMANTIC_WEIGHT;
  double keyword = KEYWORD_WEIGHT;
};

struct Scored {
  std::int64_t seq = 0;
  HybridScores scores;
};

// Hybrid scores of the agent's memories that score above 0: the cosine similarity with every
// vector of the query's dimension, the keyword score of every keyword hit scaled by the best
// one. `usable` tells how many vectors could be compared. The caller holds a read transaction.
struct Ranking {
  std::vector<Scored> scored;
  std::size_t usable = 0;
};

Ranking rank_memories(Database& db, VectorCache& cache, std::string_view agent_id,
                      std::string_view query, const embedding::Vector& query_vector,
                      Weights weights) {
  std::unordered_map<std::int64_t, double> keyword;
  if (const auto expression = keyword_match_expression(query)) {
    const auto scores = agent_keyword_scores(db, agent_id, *expression);
    const double best = scores.empty() ? 0.0 : scores.front().second;
    for (const auto& [seq, score] : scores) keyword[seq] = best > 0.0 ? score / best : 0.0;
  }
  Ranking ranking;
  auto add = [&](std::int64_t seq, double semantic, double keyword_score) {
    const auto scores = hybrid_scores(semantic, keyword_score, weights.semantic, weights.keyword);
    if (scores.hybrid > 0.0) ranking.scored.push_back({seq, scores});
  };
  if (query_vector) {
    // The cosine similarity, with the query's norm taken once rather than once per memory.
    const double query_norm = embedding::vector_norm(query_vector);
    const auto& rows = cache.vectors_of(db, agent_id);
    ranking.scored.reserve(rows.size());
    for (const CachedVector& row : rows) {
      // A vector of another dimension (the service changed its model) cannot be compared.
      if (row.vector->size() != query_vector->size()) continue;
      ++ranking.usable;
      const double semantic =
          query_norm == 0.0 || row.norm == 0.0
              ? 0.0
              : embedding::vector_dot(query_vector, row.vector) / (query_norm * row.norm);
      double keyword_score = 0.0;
      if (const auto found = keyword.find(row.seq); found != keyword.end()) {
        keyword_score = found->second;
        keyword.erase(found);
      }
      add(row.seq, semantic, keyword_score);
    }
  }
  for (const auto& [seq, keyword_score] : keyword) add(seq, 0.0, keyword_score);
  return ranking;
}

// The records of the best top_k, the newest first among equal scores, with the hybrid keys.
Json best_hits(Database& db, std::vector<Scored> scored, int top_k) {
  const auto better = [](const Scored& a, const Scored& b) {
    if (a.scores.hybrid != b.scores.hybrid) return a.scores.hybrid > b.scores.hybrid;
    return a.seq > b.seq;
  };
  const std::size_t count = std::min(scored.size(), static_cast<std::size_t>(top_k));
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(count),
                    scored.end(), better);
  Json hits = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    Json hit = common::with_room_for(read_record(db, ItemTable::Memories, scored[i].seq), 4);
    set_hybrid_keys(hit, scored[i].scores);
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace

std::string LocalMemoryStore::add_memory(std::string_view agent_id, const MemoryFields& fields) {
  return store_memories(agent_id, {fields}).front();
}

std::vector<std::string> LocalMemoryStore::add_memories(std::string_view agent_id,
                                                        const std::vector<MemoryFields>& memories) {
  return store_memories(agent_id, memories);
}

std::vector<std::string> LocalMemoryStore::store_memories(
    std::string_view agent_id, const std::vector<MemoryFields>& memories) {
  std::vector<Json> records;
  std::vector<std::string> ids;
  records.reserve(memories.size());
  ids.reserve(memories.size());
  for (const MemoryFields& fields : memories) {
    ids.push_back(common::uuid4());
    records.push_back(make_memory_record(fields, ids.back(), common::now_local_iso()));
  }
  if (records.empty()) return ids;
  // Embedded before the write lock is taken: the service may be slow.
  const std::vector<embedding::Vector> vectors = embed_records(agent_id, records, false);

  std::lock_guard guard(mutex_);
  std::vector<std::pair<std::int64_t, embedding::Vector>> stored;
  WriteTransaction transaction(*db_);
  for (std::size_t i = 0; i < records.size(); ++i) {
    NewItem item{.id = ids[i],
                 .folder = records[i]["memory_type"].get<std::string>(),
                 .created_at = records[i]["created_at"].get<std::string>(),
                 .record = std::move(records[i])};
    const std::int64_t seq = insert_item(*db_, ItemTable::Memories, agent_id, item);
    if (vectors[i] && store_vector(*db_, seq, vectors[i]->tolist())) {
      stored.emplace_back(seq, vectors[i]);
    }
  }
  transaction.commit();
  for (const auto& [seq, vector] : stored) vector_cache_->stored(agent_id, seq, vector);
  return ids;
}

void LocalMemoryStore::embed_and_store(std::string_view agent_id,
                                       const std::vector<std::int64_t>& seqs,
                                       const std::vector<std::string>& texts) {
  if (!embedding_client_ || texts.empty()) return;
  const auto results = embedding_client_->embed_batch_checked(texts);
  std::lock_guard guard(mutex_);
  WriteTransaction transaction(*db_);
  // A memory deleted while its text was being embedded gets no vector, here or in the cache.
  std::vector<std::size_t> stored;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].ok && results[i].vector &&
        store_vector(*db_, seqs[i], results[i].vector->tolist())) {
      stored.push_back(i);
    }
  }
  transaction.commit();
  for (const std::size_t i : stored) vector_cache_->stored(agent_id, seqs[i], results[i].vector);
}

void LocalMemoryStore::embed_missing(std::string_view agent_id) {
  std::vector<std::int64_t> seqs;
  std::vector<std::string> texts;
  {
    std::lock_guard guard(mutex_);
    std::vector<std::int64_t> textless;
    {
      ReadTransaction snapshot(*db_);
      auto missing = db_->prepare(
          "SELECT m.seq, m.record FROM memories_without_vectors w "
          "JOIN memories m ON m.seq = w.memory_seq WHERE w.agent_id = ? ORDER BY w.memory_seq");
      missing.bind(1, agent_id);
      while (missing.step()) {
        if (auto text = embedding_text(common::parse_json(missing.column_view(1)))) {
          seqs.push_back(missing.column_int64(0));
          texts.push_back(std::move(*text));
        } else {
          textless.push_back(missing.column_int64(0));
        }
      }
      // A vector of another size than the service's was made by another model: no search can
      // use it, so it is missing too.
      if (const auto dimension =
              embedding_client_ ? embedding_client_->answered_dimension() : std::nullopt) {
        for (const CachedVector& row : vector_cache_->vectors_of(*db_, agent_id)) {
          if (static_cast<long long>(row.vector->size()) == *dimension) continue;
          if (auto text = embedding_text(read_record(*db_, ItemTable::Memories, row.seq))) {
            seqs.push_back(row.seq);
            texts.push_back(std::move(*text));
          }
        }
      }
    }
    // A memory without text never gets a vector, and a record never changes: no later search
    // needs to look at it again.
    if (!textless.empty()) {
      WriteTransaction transaction(*db_);
      auto forget = db_->prepare("DELETE FROM memories_without_vectors WHERE memory_seq = ?");
      for (const std::int64_t seq : textless) {
        forget.bind(1, seq).run();
        forget.reset();
      }
      transaction.commit();
    }
  }
  embed_and_store(agent_id, seqs, texts);
}

embedding::Vector LocalMemoryStore::embed_query(std::string_view query) {
  const std::string query_text(query);
  if (!embedding_client_ || common::strip_whitespace(query_text).empty()) return nullptr;
  return embed_or_none(*embedding_client_, query_text);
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
  const embedding::Vector query_vector = embed_query(query);
  if (!query_vector) return search_memory(agent_id, query, top_k);
  // The service answers: embed the memories whose embedding failed earlier.
  embed_missing(agent_id);

  std::lock_guard guard(mutex_);
  ReadTransaction snapshot(*db_);
  Ranking ranking = rank_memories(*db_, *vector_cache_, agent_id, query, query_vector, {});
  if (ranking.usable == 0) return keyword_hits(*db_, agent_id, query, top_k);
  return best_hits(*db_, std::move(ranking.scored), top_k);
}

Json LocalMemoryStore::weighted_search_memory(std::string_view agent_id, std::string_view query,
                                              int top_k, double semantic_weight,
                                              double keyword_weight) {
  if (top_k <= 0) return Json::array();
  const embedding::Vector query_vector = embed_query(query);
  if (query_vector) embed_missing(agent_id);

  std::lock_guard guard(mutex_);
  ReadTransaction snapshot(*db_);
  return best_hits(*db_,
                   rank_memories(*db_, *vector_cache_, agent_id, query, query_vector,
                                 {semantic_weight, keyword_weight})
                       .scored,
                   top_k);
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
