#pragma once
// What the keyword (FTS5) indexes of the memory store and the vector store share: the
// tokenizer, the texts of a memory that are indexed, and how a user's query becomes a MATCH
// expression that FTS5 can never read as its own syntax.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "nurvex/memory_store/sqlite_db.hpp"

namespace nurvex::memory_store {

// Unicode words; case and diacritics folded ("Café" matches "cafe").
inline constexpr const char* FTS_TOKENIZER = "unicode61 remove_diacritics 2";

// The indexed columns of a memory, in this order.
inline constexpr std::array<const char*, 6> MEMORY_INDEX_COLUMNS = {
    "content", "lossless_restatement", "keywords", "persons", "entities", "topic"};

// The texts of those columns for one memory record: texts as they are, list items by their
// text form joined by blanks; a missing key gives "".
std::array<std::string, 6> memory_index_texts(const common::Json& record);

// The statement that creates a keyword index table of memories (when absent).
std::string memory_index_schema(std::string_view table);
// An INSERT of one memory's texts into such a table; bind it with bind_memory_index_row.
Statement prepare_memory_index_insert(Database& db, std::string_view table);
void bind_memory_index_row(Statement& insert, std::int64_t rowid, const common::Json& record);

// The query's content words (runs of letters and numbers, every other character separating
// them, that are not stop words of common/stop_words.hpp), each written as a quoted FTS5 string
// and joined by OR, repeats dropped. Quotes, "*", "-", parentheses, NEAR, AND, OR and NOT are
// thus plain text. std::nullopt when there is no content word.
std::optional<std::string> keyword_match_expression(std::string_view query);

}  // namespace nurvex::memory_store
