#include "nurvex/memory_store/item_tables.hpp"

#include "common/errors.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "nurvex/memory_store/keyword_query.hpp"
#include "nurvex/memory_store/keyword_scores.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"
#include "nurvex/memory_store/vector_blob.hpp"

namespace nurvex::memory_store {

namespace {

const common::Logger logger("memory_store");

// 2: memories_without_vectors, so that a search finds the memories to embed without a scan.
// 3: memory_keyword_totals, so that an agent's keyword relevance counts its own memories alone.
// 4: memories.tokens and agent_keyword_totals, kept by triggers, so that the totals hold the
//    memories of every writer (memory_keyword_totals, kept by the writers of schema 3 alone,
//    stays for those still running; nothing reads it).
constexpr int SCHEMA_VERSION = 4;

// Table names are our own constants; no caller text ever reaches the SQL text.
const char* table_name(ItemTable table) {
  switch (table) {
    case ItemTable::Memories:
      return "memories";
    case ItemTable::Documents:
      return "documents";
    case ItemTable::Checkpoints:
      return "checkpoints";
    case ItemTable::Logs:
      return "logs";
  }
  return "memories";
}

std::string item_table_sql(const char* name) {
  const std::string table = name;
  return "CREATE TABLE IF NOT EXISTS " + table +
         " ("
         "seq INTEGER PRIMARY KEY AUTOINCREMENT,"
         "agent_id TEXT NOT NULL REFERENCES agents(agent_id),"
         "id TEXT NOT NULL,"
         "folder TEXT NOT NULL,"
         "created_at TEXT NOT NULL,"
         "name_key TEXT NOT NULL DEFAULT '',"
         "record TEXT NOT NULL,"
         "UNIQUE (agent_id, id));"
         "CREATE INDEX IF NOT EXISTS " + table + "_by_agent ON " + table + " (agent_id, seq);"
         "CREATE INDEX IF NOT EXISTS " + table + "_by_folder ON " + table +
         " (agent_id, folder, seq);";
}

std::string schema_sql() {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS agents ("
      "seq INTEGER PRIMARY KEY AUTOINCREMENT,"
      "agent_id TEXT NOT NULL UNIQUE,"
      "created_at TEXT NOT NULL);";
  for (const auto table : {ItemTable::Memories, ItemTable::Documents, ItemTable::Checkpoints,
                           ItemTable::Logs}) {
    sql += item_table_sql(table_name(table));
  }
  sql += "CREATE INDEX IF NOT EXISTS documents_by_name_key ON documents (agent_id, name_key, seq);";
  sql += memory_index_schema("memory_fts") + ";";
  sql +=
      "CREATE TABLE IF NOT EXISTS memory_vectors ("
      "memory_seq INTEGER PRIMARY KEY REFERENCES memories(seq) ON DELETE CASCADE,"
      "vector BLOB NOT NULL);";
  // The memories that have no vector yet, kept by triggers: a memory enters when it is added
  // and leaves when its vector is stored or it is deleted.
  sql +=
      "CREATE TABLE IF NOT EXISTS memories_without_vectors ("
      "memory_seq INTEGER PRIMARY KEY REFERENCES memories(seq) ON DELETE CASCADE,"
      "agent_id TEXT NOT NULL);"
      "CREATE INDEX IF NOT EXISTS memories_without_vectors_by_agent "
      "ON memories_without_vectors (agent_id, memory_seq);"
      "CREATE TRIGGER IF NOT EXISTS memory_waits_for_vector AFTER INSERT ON memories BEGIN "
      "INSERT INTO memories_without_vectors (memory_seq, agent_id) VALUES (NEW.seq, NEW.agent_id); "
      "END;"
      "CREATE TRIGGER IF NOT EXISTS memory_has_vector AFTER INSERT ON memory_vectors BEGIN "
      "DELETE FROM memories_without_vectors WHERE memory_seq = NEW.memory_seq; "
      "END;";
  return sql;
}

bool has_column(Database& db, const char* table, const char* column) {
  auto query = db.prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  query.bind(1, table).bind(2, column);
  return query.step();
}

}  // namespace

void open_schema(Database& db) {
  // WAL lets readers go on while one process writes; FULL makes every commit durable.
  db.use_write_ahead_log();
  db.exec("PRAGMA synchronous = FULL");
  db.exec("PRAGMA foreign_keys = ON");
  // Reads through a memory map: a hybrid search reads every vector of the agent.
  db.exec("PRAGMA mmap_size = 268435456");
  register_keyword_functions(db);
  WriteTransaction transaction(db);
  auto version_query = db.prepare("PRAGMA user_version");
  const std::int64_t version = version_query.step() ? version_query.column_int64(0) : 0;
  if (version > SCHEMA_VERSION) {
    // Not damaged: a newer program reads it, so it must not be treated (and kept aside) as such.
    throw IoError("the conversation database " + db.name() +
                  " was written by a newer version of nurvex (schema " + std::to_string(version) +
                  "; this version knows schemas up to " + std::to_string(SCHEMA_VERSION) +
                  "): use that version, or carry the memories over with its export_memories "
                  "and this version's import_memories into another data root");
  }
  db.exec(schema_sql().c_str());
  if (!has_column(db, "memories", "tokens")) {
    db.exec("ALTER TABLE memories ADD COLUMN tokens INTEGER");
  }
  db.exec(keyword_totals_schema().c_str());
  if (version < 2) {  // memories stored before the table existed
    db.exec(
        "INSERT INTO memories_without_vectors (memory_seq, agent_id) "
        "SELECT m.seq, m.agent_id FROM memories m "
        "WHERE NOT EXISTS (SELECT 1 FROM memory_vectors v WHERE v.memory_seq = m.seq)");
  }
  if (version < 4) {
    start_keyword_totals(db);  // the index holds memories stored before
  } else {
    count_missing_tokens(db, std::nullopt);  // stored by a server of an earlier version
  }
  if (version < SCHEMA_VERSION) {
    db.exec(("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION)).c_str());
  }
  transaction.commit();
  db.found_sound();
  if (version > 0 && version < SCHEMA_VERSION) {
    logger.warning("Moved the conversation database " + db.name() + " from schema " +
                   std::to_string(version) + " to schema " + std::to_string(SCHEMA_VERSION) +
                   "; earlier versions of nurvex can no longer open it");
  }
}

void ensure_agent(Database& db, std::string_view agent_id) {
  db.prepare("INSERT OR IGNORE INTO agents (agent_id, created_at) VALUES (?, ?)")
      .bind(1, agent_id)
      .bind(2, common::now_local_iso())
      .run();
}

std::int64_t insert_item(Database& db, ItemTable table, std::string_view agent_id,
                         const NewItem& item) {
  ensure_agent(db, agent_id);
  const bool memory = table == ItemTable::Memories;
  // A memory's token count goes in with it: the triggers add it to its agent's totals.
  auto insert = db.prepare(
      std::string("INSERT INTO ") + table_name(table) +
      " (agent_id, id, folder, created_at, name_key, record" +
      (memory ? ", tokens) VALUES (?, ?, ?, ?, ?, ?, ?)" : ") VALUES (?, ?, ?, ?, ?, ?)"));
  insert.bind(1, agent_id)
      .bind(2, item.id)
      .bind(3, item.folder)
      .bind(4, item.created_at)
      .bind(5, item.name_key)
      .bind(6, common::dump_json(item.record, common::JsonStyle::OneLine));
  if (memory) insert.bind(7, memory_tokens(db, item.record));
  insert.run();
  const std::int64_t seq = db.last_insert_rowid();
  if (memory) {
    auto index_row = prepare_memory_index_insert(db, "memory_fts");
    bind_memory_index_row(index_row, seq, item.record);
    index_row.run();
    // Memories a server of an earlier version stored meanwhile are counted now.
    count_missing_tokens(db, agent_id);
  }
  return seq;
}

void delete_item(Database& db, ItemTable table, std::int64_t seq) {
  // The triggers take a memory out of its agent's totals.
  if (table == ItemTable::Memories) {
    db.prepare("DELETE FROM memory_fts WHERE rowid = ?").bind(1, seq).run();
  }
  // A memory's vector goes with it (ON DELETE CASCADE).
  db.prepare(std::string("DELETE FROM ") + table_name(table) + " WHERE seq = ?")
      .bind(1, seq)
      .run();
}

void delete_agent_memories(Database& db, std::string_view agent_id) {
  db.prepare("DELETE FROM memory_fts WHERE rowid IN (SELECT seq FROM memories WHERE agent_id = ?)")
      .bind(1, agent_id)
      .run();
  db.prepare("DELETE FROM memories WHERE agent_id = ?").bind(1, agent_id).run();
}

common::Json list_items(Database& db, ItemTable table, std::string_view agent_id,
                        std::optional<std::string_view> folder, int limit, int offset) {
  common::Json records = common::Json::array();
  if (limit <= 0) return records;
  std::string sql = std::string("SELECT record FROM ") + table_name(table) + " WHERE agent_id = ?1";
  if (folder) sql += " AND folder = ?4";
  sql += " ORDER BY seq DESC LIMIT ?2 OFFSET ?3";
  auto query = db.prepare(sql);
  query.bind(1, agent_id)
      .bind(2, static_cast<std::int64_t>(limit))
      .bind(3, static_cast<std::int64_t>(offset < 0 ? 0 : offset));
  if (folder) query.bind(4, *folder);
  while (query.step()) records.push_back(common::parse_json(query.column_view(0)));
  return records;
}

std::int64_t count_items(Database& db, ItemTable table, std::string_view agent_id,
                         std::optional<std::string_view> folder) {
  std::string sql = std::string("SELECT count(*) FROM ") + table_name(table) + " WHERE agent_id = ?1";
  if (folder) sql += " AND folder = ?2";
  auto query = db.prepare(sql);
  query.bind(1, agent_id);
  if (folder) query.bind(2, *folder);
  return query.step() ? query.column_int64(0) : 0;
}

common::Json read_record(Database& db, ItemTable table, std::int64_t seq) {
  auto query =
      db.prepare(std::string("SELECT record FROM ") + table_name(table) + " WHERE seq = ?");
  query.bind(1, seq);
  if (!query.step()) return nullptr;
  return common::parse_json(query.column_view(0));
}

Resolution resolve_item(Database& db, ItemTable table, std::string_view agent_id,
                        std::string_view id) {
  Resolution found;
  if (id.empty()) return found;
  const std::string name = table_name(table);

  auto exact = db.prepare("SELECT seq FROM " + name + " WHERE agent_id = ? AND id = ?");
  exact.bind(1, agent_id).bind(2, id);
  if (exact.step()) return {1, exact.column_int64(0)};

  auto collect = [&found](Statement& query) {
    while (query.step()) {
      if (found.matches == 0) found.seq = query.column_int64(0);
      ++found.matches;
    }
  };
  if (common::cp_length(id) >= MIN_ID_PREFIX) {
    // Every text that begins with the prefix sorts between the prefix and the prefix followed
    // by the byte 0xFF, which no UTF-8 text holds: a range on the index, with no pattern syntax.
    std::string upper(id);
    upper += '\xff';
    auto prefixed = db.prepare("SELECT seq FROM " + name +
                               " WHERE agent_id = ? AND id >= ? AND id < ? ORDER BY seq DESC LIMIT 2");
    prefixed.bind(1, agent_id).bind(2, id).bind(3, upper);
    collect(prefixed);
    if (found.matches > 0) return found;
  }
  if (table == ItemTable::Documents) {
    auto by_name = db.prepare(
        "SELECT seq FROM documents WHERE agent_id = ? AND name_key = ? ORDER BY seq DESC LIMIT 2");
    by_name.bind(1, agent_id).bind(2, id);
    collect(by_name);
  }
  return found;
}

std::vector<std::string> ids_sharing_prefix(Database& db, ItemTable table,
                                            std::string_view agent_id,
                                            const std::vector<std::string>& ids) {
  std::vector<std::string> shared;
  // The same range on the index as resolve_item's, less the item itself.
  auto other = db.prepare(std::string("SELECT 1 FROM ") + table_name(table) +
                          " WHERE agent_id = ?1 AND id >= ?2 AND id < ?3 AND id <> ?4 LIMIT 1");
  other.bind(1, agent_id);
  for (const std::string& id : ids) {
    if (common::cp_length(id) <= MIN_ID_PREFIX) continue;
    const std::string prefix = common::cp_prefix(id, MIN_ID_PREFIX);
    other.bind(2, prefix).bind(3, prefix + '\xff').bind(4, id);
    if (other.step()) shared.push_back(id);
    other.reset();
  }
  return shared;
}

bool store_vector(Database& db, std::int64_t seq, const std::vector<double>& vector) {
  const auto bytes = encode_vector(vector);
  db.prepare(
        "INSERT OR REPLACE INTO memory_vectors (memory_seq, vector) "
        "SELECT seq, ?1 FROM memories WHERE seq = ?2")
      .bind_blob(1, bytes)
      .bind(2, seq)
      .run();
  return db.changes() > 0;
}

}  // namespace nurvex::memory_store
