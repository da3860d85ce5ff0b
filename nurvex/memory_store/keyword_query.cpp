/*
 * Builds the keyword-index side of a memory: the six texts taken from a memory record, the FTS5
 * CREATE and INSERT statements built from MEMORY_INDEX_COLUMNS, and a MATCH expression made from
 * free text. The schema, the insert and the bind all walk the same column array. The rowid
 * therefore takes placeholder 1, and column k takes placeholder k + 2.
 */
#include "nurvex/memory_store/keyword_query.hpp"

#include <set>

#include "common/python.hpp"
#include "common/stop_words.hpp"
#include "common/text.hpp"

namespace nurvex::memory_store {

namespace {

// Joins the array's items by their text form, one blank between them; ["a", 3] gives "a 3".
std::string list_text(const common::Json& record, std::string_view key) {
  const common::Json& items = common::get_array(record, key);
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ' ';
    text += common::text_form(item);
  }
  return text;
}

std::string text_value(const common::Json& record, std::string_view key) {
  const common::Json* value = common::find_key(record, key);
  if (value == nullptr) return {};
  return common::text_form(*value);
}

}  // namespace

std::array<std::string, 6> memory_index_texts(const common::Json& record) {
  return {text_value(record, "content"),   text_value(record, "lossless_restatement"),
          list_text(record, "keywords"),   list_text(record, "persons"),
          list_text(record, "entities"),   text_value(record, "topic")};
}

std::string memory_index_schema(std::string_view table) {
  std::string sql = "CREATE VIRTUAL TABLE IF NOT EXISTS ";
  sql += table;
  sql += " USING fts5(";
  for (const char* column : MEMORY_INDEX_COLUMNS) {
    sql += column;
    sql += ", ";
  }
  sql += "tokenize = '";
  sql += FTS_TOKENIZER;
  sql += "')";
  return sql;
}

Statement prepare_memory_index_insert(Database& db, std::string_view table) {
  std::string sql = "INSERT INTO ";
  sql += table;
  sql += " (rowid";
  for (const char* column : MEMORY_INDEX_COLUMNS) {
    sql += ", ";
    sql += column;
  }
  sql += ") VALUES (?";
  // One "?" per column after the rowid's, so six columns give seven placeholders.
  for (std::size_t i = 0; i < MEMORY_INDEX_COLUMNS.size(); ++i) sql += ", ?";
  sql += ")";
  return db.prepare(sql);
}

void bind_memory_index_row(Statement& insert, std::int64_t rowid, const common::Json& record) {
  insert.bind(1, rowid);
  const auto texts = memory_index_texts(record);
  // Placeholder i + 2 puts content at 2 and topic at 7, the order the INSERT names them.
  for (std::size_t i = 0; i < texts.size(); ++i) insert.bind(static_cast<int>(i) + 2, texts[i]);
}

std::optional<std::string> keyword_match_expression(std::string_view query) {
  std::string expression;
  std::set<std::string> seen;
  std::u32string term;
  // Ends the current run of letters and numbers. Stop words and repeats are checked on the
  // lowercased form, but the term keeps its own case in the expression, so "Cat cat" adds "Cat"
  // once.
  auto flush = [&] {
    if (term.empty()) return;
    const std::string text = common::to_utf8(term);
    term.clear();
    const std::string lower = common::to_lower(text);
    // A stop word is in almost every text: matching on it finds everything and ranks nothing.
    if (common::is_stop_word(lower) || !seen.insert(lower).second) return;
    if (!expression.empty()) expression += " OR ";
    // A term holds letters and numbers only, so it never holds a quote; quoting it anyway keeps
    // words such as NEAR or AND from being read as operators.
    expression += '"';
    expression += text;
    expression += '"';
  };
  // Any character that is not a letter or number ends a term: "tea&cake" gives two terms.
  for (const char32_t cp : common::to_u32(query)) {
    if (common::is_py_alnum(cp)) {
      term.push_back(cp);
    } else {
      flush();
    }
  }
  // The query's last run has no separator after it.
  flush();
  if (expression.empty()) return std::nullopt;
  return expression;
}

}  // namespace nurvex::memory_store
