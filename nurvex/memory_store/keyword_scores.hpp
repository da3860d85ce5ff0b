#pragma once
// Keyword relevance over one agent's memories. FTS5's bm25() takes its statistics (how many rows,
// their average length, how many rows hold a term) from the whole keyword index, so an agent's
// ranking would move with what other agents of the data root store, and would tell the agent
// whether their memories hold a word. The store keeps each agent's count of indexed memories and
// of their tokens in a table of its own, and computes bm25 (the same formula, k1 = 1.2,
// b = 0.75, every column weighing 1) from the agent's own hits.
//
// The function keyword_hits(memory_fts), an FTS5 auxiliary function registered on each
// connection, gives what bm25 reads of a row: its token count followed by the number of hits of
// each phrase of the query (a blob of 64-bit integers). A memory's tokens are counted by FTS5's
// own tokenizer of the index, as FTS5 counts them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "nurvex/memory_store/sqlite_db.hpp"

namespace nurvex::memory_store {

// Registers keyword_hits on the connection.
void register_keyword_functions(Database& db);

// Each memory's token count (memories.tokens) and each agent's totals of them: the table and the
// triggers that keep it, so that the totals follow every row whoever writes it. A writer that
// counts no tokens (a server of an earlier version still running) leaves its memories without a
// count: the totals then hold more memories than counted ones, and the count is made up for.
std::string keyword_totals_schema();
// Makes the totals of the memories stored before they were kept, and counts their tokens.
void start_keyword_totals(Database& db);

// The tokens of a memory record's indexed texts, as FTS5 counts them.
std::int64_t memory_tokens(Database& db, const common::Json& record);
// Counts the tokens of the memories stored without a count: of the agent, or of every agent.
void count_missing_tokens(Database& db, std::optional<std::string_view> agent_id);

// The agent's memories that match the MATCH expression, with their relevance (bm25 negated:
// positive, higher is better), best first, the newest first among equal scores. The caller holds
// a read transaction.
std::vector<std::pair<std::int64_t, double>> agent_keyword_scores(Database& db,
                                                                  std::string_view agent_id,
                                                                  const std::string& expression);

}  // namespace nurvex::memory_store
