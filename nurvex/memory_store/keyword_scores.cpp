/*
 * Computes bm25 from one agent's own statistics. The FTS5 auxiliary function keyword_hits reports
 * each matching row's token count and per-phrase hit counts. agent_keyword_scores collects those
 * rows and takes the agent's memory and token totals from agent_keyword_totals, which triggers
 * keep. It combines them with the bm25 formula. TokenCounter loads the index's own tokenizer
 * through the fts5_api pointer, so stored token counts agree with what keyword_hits reports.
 * register_keyword_functions must run on a connection before any query there calls keyword_hits.
 */
#include "nurvex/memory_store/keyword_scores.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "nurvex/memory_store/keyword_query.hpp"

namespace nurvex::memory_store {

namespace {

// FTS5's bm25 constants.
constexpr double K1 = 1.2;
constexpr double B = 0.75;

// The counts as bm25 reads them: each instance of a phrase counts once, whatever its column.
void keyword_hits_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                           int, sqlite3_value**) {
  // A std::bad_alloc from the vector must not cross into SQLite's C callback; it becomes an
  // out-of-memory result instead.
  try {
    const int phrases = api->xPhraseCount(fts);
    // Slot 0 holds the row's tokens, slot p + 1 the hits of phrase p: two phrases, a 40-token row
    // and three hits of the first give {40, 3, 0}.
    std::vector<std::int64_t> counts(static_cast<std::size_t>(phrases) + 1, 0);
    int tokens = 0;
    int instances = 0;
    // Column -1 asks for the tokens of every column together.
    int rc = api->xColumnSize(fts, -1, &tokens);
    if (rc == SQLITE_OK) rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
      int phrase = 0, column = 0, offset = 0;
      rc = api->xInst(fts, i, &phrase, &column, &offset);
      // Hits in any column add to the same count, so every column weighs 1.
      if (rc == SQLITE_OK && phrase >= 0 && phrase < phrases) ++counts[phrase + 1];
    }
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(result, rc);
      return;
    }
    counts[0] = tokens;
    // SQLITE_TRANSIENT makes SQLite copy the bytes before counts is freed.
    sqlite3_result_blob(result, counts.data(), static_cast<int>(counts.size() * sizeof counts[0]),
                        SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(result);
  }
}

// The fts5() SQL function writes the API pointer into the bound pointer; api stays null when the
// statement cannot be prepared.
fts5_api* fts5_of(Database& db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db.handle(), "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  return api;
}

// FTS5's own tokenizer of the keyword index, to count a row's tokens as FTS5 counts them.
class TokenCounter {
 public:
  explicit TokenCounter(Database& db) {
    fts5_api* api = fts5_of(db);
    // FTS_TOKENIZER is the tokenizer's name and its arguments, separated by blanks.
    std::vector<std::string> words;
    // "unicode61 remove_diacritics 2" splits into the name "unicode61" and the arguments
    // "remove_diacritics" and "2".
    for (std::string_view rest = FTS_TOKENIZER; !rest.empty();) {
      const auto blank = rest.find(' ');
      words.emplace_back(rest.substr(0, blank));
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    std::vector<const char*> arguments;
    // These pointers point into words, which outlives the xCreate call.
    for (std::size_t i = 1; i < words.size(); ++i) arguments.push_back(words[i].c_str());
    void* context = nullptr;
    int rc = api == nullptr ? SQLITE_ERROR
                            : api->xFindTokenizer(api, words[0].c_str(), &context, &methods_);
    if (rc == SQLITE_OK) {
      rc = methods_.xCreate(context, arguments.data(), static_cast<int>(arguments.size()),
                            &tokenizer_);
    }
    // A missing API and a failed lookup or creation all end here with their code.
    if (rc != SQLITE_OK) db.fail(rc, "the keyword index's tokenizer");
  }
  ~TokenCounter() {
    if (tokenizer_ != nullptr) methods_.xDelete(tokenizer_);
  }
  TokenCounter(const TokenCounter&) = delete;
  TokenCounter& operator=(const TokenCounter&) = delete;

  // The tokens of a memory record's indexed texts, every column together.
  std::int64_t tokens(Database& db, const common::Json& record) {
    std::int64_t total = 0;
    for (const std::string& text : memory_index_texts(record)) {
      // FTS5 counts each token but those at the same place as the one before.
      std::int64_t column = 0;
      const auto count = [](void* counted, int flags, const char*, int, int, int) {
        auto& size = *static_cast<std::int64_t*>(counted);
        // A token at the same place as the one before is not counted again, unless it is the first
        // token of the text.
        if ((flags & FTS5_TOKEN_COLOCATED) == 0 || size == 0) ++size;
        return SQLITE_OK;
      };
      // xTokenize takes an int length, so a longer text is refused rather than cut short.
      if (text.size() > static_cast<std::size_t>(INT_MAX))
        throw InvalidInputError("text too large to index");
      const int rc = methods_.xTokenize(tokenizer_, &column, FTS5_TOKENIZE_DOCUMENT, text.data(),
                                        static_cast<int>(text.size()), count);
      if (rc != SQLITE_OK) db.fail(rc, "counting a memory's tokens");
      // column starts at zero for each of the six texts; total sums them.
      total += column;
    }
    return total;
  }

 private:
  fts5_tokenizer methods_{};
  Fts5Tokenizer* tokenizer_ = nullptr;
};

struct Totals {
  std::int64_t memories = 0;
  std::int64_t tokens = 0;
};

// The agent's totals as kept, with the tokens of the memories stored without a count (by a writer
// that counts none) counted now.
Totals stored_totals(Database& db, std::string_view agent_id) {
  auto query =
      db.prepare("SELECT memories, counted, tokens FROM agent_keyword_totals WHERE agent_id = ?");
  query.bind(1, agent_id);
  // An agent without a totals row gets zero totals, which the caller treats as unusable (tokens <=
  // 0) and counts again.
  if (!query.step()) return {};
  Totals totals{query.column_int64(0), query.column_int64(2)};
  // counted equal to memories means every memory's tokens are already in tokens.
  if (query.column_int64(1) == totals.memories) return totals;
  TokenCounter counter(db);
  auto uncounted = db.prepare("SELECT record FROM memories WHERE agent_id = ? AND tokens IS NULL");
  uncounted.bind(1, agent_id);
  // The missing counts are only added to the result, never written back, since the caller holds a
  // read transaction.
  while (uncounted.step()) {
    totals.tokens += counter.tokens(db, common::parse_json(uncounted.column_view(0)));
  }
  return totals;
}

// The totals of one agent counted from their records.
Totals counted_totals(Database& db, std::string_view agent_id) {
  // Ignores the stored counts and tokenizes every record of the agent.
  TokenCounter counter(db);
  auto query = db.prepare("SELECT record FROM memories WHERE agent_id = ?");
  query.bind(1, agent_id);
  Totals totals;
  while (query.step()) {
    ++totals.memories;
    totals.tokens += counter.tokens(db, common::parse_json(query.column_view(0)));
  }
  return totals;
}

}  // namespace

void register_keyword_functions(Database& db) {
  fts5_api* api = fts5_of(db);
  // A null pointer means FTS5 is absent; xFindTokenizer and xCreateFunction are read from version
  // 2 of the API.
  if (api == nullptr || api->iVersion < 2) {
    throw IoError("this SQLite library has no full-text search (FTS5)");
  }
  const int rc = api->xCreateFunction(api, "keyword_hits", nullptr, keyword_hits_function, nullptr);
  if (rc != SQLITE_OK) db.fail(rc, "keyword_hits");
}

// Inserting a memory with 12 tokens into totals {3, 3, 30} gives {4, 4, 42}. Inserting one without
// a count gives {4, 3, 30}, and stored_totals sees the mismatch.
std::string keyword_totals_schema() {
  // counted: the memories whose tokens are counted (tokens is not null); tokens: their sum.
  return "CREATE TABLE IF NOT EXISTS agent_keyword_totals ("
         "agent_id TEXT PRIMARY KEY,"
         "memories INTEGER NOT NULL,"
         "counted INTEGER NOT NULL,"
         "tokens INTEGER NOT NULL);"
         "CREATE INDEX IF NOT EXISTS memories_without_tokens ON memories (agent_id) "
         "WHERE tokens IS NULL;"
         "CREATE TRIGGER IF NOT EXISTS memory_enters_keyword_totals AFTER INSERT ON memories BEGIN "
         "INSERT INTO agent_keyword_totals (agent_id, memories, counted, tokens) "
         "VALUES (NEW.agent_id, 1, NEW.tokens IS NOT NULL, coalesce(NEW.tokens, 0)) "
         "ON CONFLICT (agent_id) DO UPDATE SET memories = memories + 1, "
         "counted = counted + excluded.counted, tokens = tokens + excluded.tokens; "
         "END;"
         "CREATE TRIGGER IF NOT EXISTS memory_leaves_keyword_totals AFTER DELETE ON memories BEGIN "
         "UPDATE agent_keyword_totals SET memories = memories - 1, "
         "counted = counted - (OLD.tokens IS NOT NULL), tokens = tokens - coalesce(OLD.tokens, 0) "
         "WHERE agent_id = OLD.agent_id; "
         "END;"
         "CREATE TRIGGER IF NOT EXISTS memory_tokens_counted AFTER UPDATE OF tokens ON memories "
         "BEGIN "
         "UPDATE agent_keyword_totals SET "
         "counted = counted + (NEW.tokens IS NOT NULL) - (OLD.tokens IS NOT NULL), "
         "tokens = tokens + coalesce(NEW.tokens, 0) - coalesce(OLD.tokens, 0) "
         "WHERE agent_id = NEW.agent_id; "
         "END";
}

void start_keyword_totals(Database& db) {
  // Rebuilds the row of every agent that has memories; the UPDATEs of count_missing_tokens then
  // fire memory_tokens_counted, which adds the new counts.
  db.exec(
      "INSERT OR REPLACE INTO agent_keyword_totals (agent_id, memories, counted, tokens) "
      "SELECT agent_id, count(*), count(tokens), coalesce(sum(tokens), 0) FROM memories "
      "GROUP BY agent_id");
  count_missing_tokens(db, std::nullopt);
}

std::int64_t memory_tokens(Database& db, const common::Json& record) {
  // Each call loads and frees the tokenizer again.
  TokenCounter counter(db);
  return counter.tokens(db, record);
}

void count_missing_tokens(Database& db, std::optional<std::string_view> agent_id) {
  std::string sql = "SELECT seq, record FROM memories WHERE tokens IS NULL";
  if (agent_id) sql += " AND agent_id = ?";
  auto query = db.prepare(sql);
  if (agent_id) query.bind(1, *agent_id);
  // The tokenizer is loaded only when some row lacks a count.
  std::optional<TokenCounter> counter;
  // Counts are collected first and written after the SELECT finishes, so the table is not updated
  // while the query still steps over it.
  std::vector<std::pair<std::int64_t, std::int64_t>> counts;  // seq, tokens
  while (query.step()) {
    if (!counter) counter.emplace(db);
    counts.emplace_back(query.column_int64(0),
                        counter->tokens(db, common::parse_json(query.column_view(1))));
  }
  if (counts.empty()) return;
  auto update = db.prepare("UPDATE memories SET tokens = ? WHERE seq = ?");
  for (const auto& [seq, tokens] : counts) {
    update.bind(1, tokens).bind(2, seq).run();
    update.reset();
  }
}

std::vector<std::pair<std::int64_t, double>> agent_keyword_scores(Database& db,
                                                                  std::string_view agent_id,
                                                                  const std::string& expression) {
  // Each matching memory's number, its token count and its hits per phrase (a row of counts).
  std::vector<std::int64_t> seqs;
  std::vector<std::int64_t> counts;
  std::size_t width = 0;  // 1 + the number of phrases
  // The index's matches first (CROSS JOIN keeps that order): the planner would otherwise walk
  // every memory of the agent and run the full-text query once for each.
  auto query = db.prepare(
      "SELECT m.seq, keyword_hits(memory_fts) FROM memory_fts "
      "CROSS JOIN memories m ON m.seq = memory_fts.rowid "
      "WHERE memory_fts MATCH ?1 AND m.agent_id = ?2");
  query.bind(1, expression).bind(2, agent_id);
  while (query.step()) {
    const auto blob = query.column_blob(1);
    // Every row of one query has 1 + phrases integers, so the first row's width fixes it; rows of
    // another width are skipped.
    if (width == 0) width = blob.size() / sizeof(std::int64_t);
    if (width == 0 || blob.size() != width * sizeof(std::int64_t)) continue;
    seqs.push_back(query.column_int64(0));
    counts.resize(counts.size() + width);
    std::memcpy(counts.data() + counts.size() - width, blob.data(), blob.size());
  }
  std::vector<std::pair<std::int64_t, double>> scores;
  if (seqs.empty()) return scores;

  // Rows holding each phrase, and the tokens of the matching rows.
  const std::size_t phrases = width - 1;
  std::vector<std::int64_t> holding(phrases, 0);
  std::int64_t matched_tokens = 0;
  for (std::size_t row = 0; row < seqs.size(); ++row) {
    const std::int64_t* counted = counts.data() + row * width;
    matched_tokens += counted[0];
    // holding[p] is the number of the agent's matching rows with at least one hit of phrase p.
    for (std::size_t p = 0; p < phrases; ++p) holding[p] += counted[p + 1] > 0 ? 1 : 0;
  }
  // Totals that cannot hold the hits come from a damaged or crafted file: they are counted
  // from the index instead.
  Totals totals = stored_totals(db, agent_id);
  const auto rows = static_cast<std::int64_t>(seqs.size());
  // Every matching row is one of the agent's memories, so true totals are never below these sums.
  if (totals.memories < rows || totals.tokens < matched_tokens || totals.tokens <= 0) {
    totals = counted_totals(db, agent_id);
  }
  // The max with 1 keeps an empty total from dividing by zero.
  const double average_length = static_cast<double>(totals.tokens) /
                                static_cast<double>(std::max<std::int64_t>(totals.memories, 1));
  std::vector<double> idf(phrases);
  for (std::size_t p = 0; p < phrases; ++p) {
    // Ten memories, two holding the phrase: log(8.5 / 2.5) = log(3.4) ≈ 1.22. Six of ten give a
    // negative log, raised to 1e-6.
    const double value = std::log((totals.memories - holding[p] + 0.5) / (holding[p] + 0.5));
    idf[p] = value <= 0.0 ? 1e-6 : value;
  }
  scores.reserve(seqs.size());
  for (std::size_t row = 0; row < seqs.size(); ++row) {
    const std::int64_t* counted = counts.data() + row * width;
    const double length = static_cast<double>(counted[0]);
    double score = 0.0;
    for (std::size_t p = 0; p < phrases; ++p) {
      const double frequency = static_cast<double>(counted[p + 1]);
      // Three hits in a row of average length: 3 × 2.2 / (3 + 1.2) ≈ 1.57, times an idf of 1.22
      // gives ≈ 1.92.
      score += idf[p] * ((frequency * (K1 + 1.0)) /
                         (frequency + K1 * (1 - B + B * length / average_length)));
    }
    scores.emplace_back(seqs[row], score);
  }
  // Equal scores put the larger ordering number, the newer memory, first.
  std::sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first > b.first;
  });
  return scores;
}

}  // namespace nurvex::memory_store
