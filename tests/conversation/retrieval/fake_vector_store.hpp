/*
 * Stands in for the local vector store in retrieval tests. Each of the three search calls becomes
 * a SearchCall, is appended to a log, and is answered with the scripted hits for its query text or
 * with the fallback. Tests fill hits_by_query and fallback before searching, then read the log
 * back through calls() or queries(). The log sits behind a mutex so that searches from several
 * threads can record at once.
 */
#pragma once
// A conversation vector store that answers each search from a script and records every call
// with its arguments.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nurvex/vector_store/local_vector_store.hpp"

namespace nurvex::conversation::retrieval::testing {

// Keyword calls leave agent_id empty, and only hybrid calls fill the two weights; the others keep
// them at zero.
struct SearchCall {
  std::string kind;  // "hybrid", "semantic" or "keyword"
  std::string agent_id;
  std::string query;
  common::Json memories;
  long long top_k = 0;
  double semantic_weight = 0;
  double keyword_weight = 0;
};

class FakeVectorStore : public vector_store::LocalVectorStore {
 public:
  // Hits answered for a query; queries without an entry get `fallback`.
  std::map<std::string, common::Json> hits_by_query;
  common::Json fallback = common::Json::array();

  common::Json hybrid_search(std::string_view agent_id, std::string_view query,
                             const common::Json& memories, int top_k, double semantic_weight,
                             double keyword_weight) override {
    return answer({"hybrid", std::string(agent_id), std::string(query), memories, top_k,
                   semantic_weight, keyword_weight});
  }
  common::Json semantic_search(std::string_view agent_id, std::string_view query,
                               const common::Json& memories, int top_k) override {
    return answer({"semantic", std::string(agent_id), std::string(query), memories, top_k});
  }
  common::Json keyword_search(std::string_view query, const common::Json& memories,
                              int top_k) override {
    return answer({"keyword", "", std::string(query), memories, top_k});
  }

  // Returns a copy taken under the lock, so the caller can read it while other threads keep
  // searching.
  std::vector<SearchCall> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> queries() const {
    std::vector<std::string> list;
    for (const SearchCall& call : calls()) list.push_back(call.query);
    return list;
  }

 private:
  // The lookup uses only the query text and ignores kind, agent and memories. The call is logged
  // before answering, so a search with no scripted entry still appears in the log.
  common::Json answer(SearchCall call) {
    const std::lock_guard lock(mutex_);
    const auto found = hits_by_query.find(call.query);
    calls_.push_back(std::move(call));
    return found != hits_by_query.end() ? found->second : fallback;
  }

  mutable std::mutex mutex_;
  std::vector<SearchCall> calls_;
};

// A hit {"id", "content", "hybrid_score"}.
inline common::Json hit(const std::string& id, double score) {
  return {{"id", id}, {"content", "memory " + id}, {"hybrid_score", score}};
}

// The "id" of each hit, in order.
inline std::vector<std::string> ids_of(const common::Json& hits) {
  std::vector<std::string> ids;
  // at() throws when a hit has no "id".
  for (const common::Json& h : hits) ids.push_back(h.at("id").get<std::string>());
  return ids;
}

}  // namespace nurvex::conversation::retrieval::testing
