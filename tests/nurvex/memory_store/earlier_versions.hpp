#pragma once
// The conversation database as earlier versions of the program write and leave it: a server of an
// earlier version left running after this version opened the database stores its memories with
// their keyword index rows and nothing else (no token count, no totals; the database's own
// triggers still run), and a database of schema 3 is this one without what schema 4 added.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/time.hpp"
#include "nurvex/memory_store/keyword_query.hpp"
#include "nurvex/memory_store/records.hpp"
#include "nurvex/memory_store/sqlite_db.hpp"

namespace nurvex::memory_store::testing {

// Stores a memory of that content as an earlier server does; gives its id.
inline std::string add_as_earlier_server(Database& db, std::string_view agent_id,
                                         const std::string& content) {
  const common::Json record =
      make_memory_record({.content = content}, common::uuid4(), common::now_local_iso());
  WriteTransaction transaction(db);
  db.prepare("INSERT OR IGNORE INTO agents (agent_id, created_at) VALUES (?, ?)")
      .bind(1, agent_id)
      .bind(2, record["created_at"].get<std::string>())
      .run();
  db.prepare(
        "INSERT INTO memories (agent_id, id, folder, created_at, name_key, record) "
        "VALUES (?, ?, ?, ?, '', ?)")
      .bind(1, agent_id)
      .bind(2, record["id"].get<std::string>())
      .bind(3, record["memory_type"].get<std::string>())
      .bind(4, record["created_at"].get<std::string>())
      .bind(5, common::dump_json(record, common::JsonStyle::OneLine))
      .run();
  auto index_row = prepare_memory_index_insert(db, "memory_fts");
  bind_memory_index_row(index_row, db.last_insert_rowid(), record);
  index_row.run();
  transaction.commit();
  return record["id"].get<std::string>();
}

// Deletes a memory as an earlier server does.
inline void delete_as_earlier_server(Database& db, std::string_view agent_id,
                                     const std::string& id) {
  WriteTransaction transaction(db);
  auto query = db.prepare("SELECT seq FROM memories WHERE agent_id = ? AND id = ?");
  query.bind(1, agent_id).bind(2, id);
  if (!query.step()) return;
  const std::int64_t seq = query.column_int64(0);
  db.prepare("DELETE FROM memory_fts WHERE rowid = ?").bind(1, seq).run();
  db.prepare("DELETE FROM memories WHERE seq = ?").bind(1, seq).run();
  transaction.commit();
}

// Takes a database of this version back to schema 3 (2: also without the totals schema 3 added).
inline void make_schema(Database& db, int version) {
  db.exec(
      "DROP TRIGGER memory_enters_keyword_totals;"
      "DROP TRIGGER memory_leaves_keyword_totals;"
      "DROP TRIGGER memory_tokens_counted;"
      "DROP INDEX memories_without_tokens;"
      "DROP TABLE agent_keyword_totals;"
      "ALTER TABLE memories DROP COLUMN tokens;");
  if (version >= 3) {
    // What it held is of no use to this version, which counts afresh.
    db.exec(
        "CREATE TABLE memory_keyword_totals (agent_id TEXT PRIMARY KEY, "
        "memories INTEGER NOT NULL, tokens INTEGER NOT NULL)");
  }
  db.exec(("PRAGMA user_version = " + std::to_string(version)).c_str());
}

}  // namespace nurvex::memory_store::testing
