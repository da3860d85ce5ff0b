// Construction, agents, activity logs, documents, checkpoints and the per-item operations that
// all four kinds of items share. Memory search is in memory_search.cpp, export and import in
// memory_transfer.cpp.
#include "nurvex/memory_store/local_memory_store.hpp"

#include <map>
#include <system_error>
#include <utility>

#include "common/errors.hpp"
#include "common/hash.hpp"
#include "common/store_folders.hpp"
#include "common/time.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "nurvex/memory_store/item_tables.hpp"
#include "nurvex/memory_store/records.hpp"
#include "nurvex/memory_store/sqlite_db.hpp"
#include "nurvex/memory_store/system_error_vfs.hpp"
#include "nurvex/memory_store/vector_cache.hpp"

namespace nurvex::memory_store {

namespace fs = std::filesystem;

// Keeps what follows the last underscore, up to its first dot: "report_ab12.tar.gz" gives "ab12",
// "notes.txt" gives "notes", and "a_b_" gives "".
std::string file_name_key(std::string_view file_name) {
  const auto underscore = file_name.rfind('_');
  std::string_view key =
      underscore == std::string_view::npos ? file_name : file_name.substr(underscore + 1);
  const auto dot = key.find('.');
  if (dot != std::string_view::npos) key = key.substr(0, dot);
  return std::string(key);
}

std::string checkpoint_folder(std::string_view checkpoint_type) {
  // Only "session" maps to "sessions"; every other type, the empty one included, goes to
  // "snapshots".
  return checkpoint_type == "session" ? "sessions" : "snapshots";
}

LocalMemoryStore::LocalMemoryStore(
    std::string root_path, bool enable_vectors,
    std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client)
    : root_path_(std::move(root_path)), enable_vectors_(enable_vectors) {
  // A path holding NUL would be cut short at the NUL by any C interface that receives it.
  if (root_path_.find('\0') != std::string::npos) {
    throw InvalidInputError("the data root path holds a NUL character");
  }
  // An empty root means the current directory.
  const fs::path root = root_path_.empty() ? fs::path(".") : fs::path(root_path_);
  std::error_code ec;
  // An existing directory is no error; any other failure becomes an IoError naming the path and
  // its cause.
  fs::create_directories(root, ec);
  if (ec) throw IoError("cannot create the data root " + root.string() + ": " + ec.message());
  // Nothing inside the root is followed through a link: it may come from elsewhere.
  common::add_store_folder(root_path_);
  database_path_ = root / DATABASE_FILE_NAME;
  // Errors of the database then give the system's cause.
  use_system_error_vfs();
  db_ = std::make_unique<Database>(database_path_, BUSY_TIMEOUT_MS);
  open_schema(*db_);
  // The vector cache exists whether or not vectors are enabled.
  vector_cache_ = std::make_unique<VectorCache>();
  if (enable_vectors_) {
    // A client given by the caller is used as it is; otherwise one is made with its cache under
    // the data root.
    embedding_client_ = embedding_client ? std::move(embedding_client)
                                         : embedding::get_embedding_client(
                                               (root / EMBEDDING_CACHE_DIR).string());
  }
}

LocalMemoryStore::~LocalMemoryStore() = default;

// --- Agents and activity ---------------------------------------------------------------------

void LocalMemoryStore::_ensure_agent(std::string_view agent_id) {
  // mutex_ serializes use of the one connection, and the transaction lives inside the lock.
  std::lock_guard guard(mutex_);
  WriteTransaction transaction(*db_);
  ensure_agent(*db_, agent_id);
  transaction.commit();
}

std::string LocalMemoryStore::_log_activity(std::string_view agent_id, std::string_view category,
                                            std::string_view action,
                                            std::string_view resource_type,
                                            std::string_view resource_id, std::string_view actor,
                                            std::string_view source, std::string_view level) {
  // The record is built before the lock is taken, so id and time generation never hold it.
  Json details = Json::object();
  details["category"] = std::string(category);
  details["resource_type"] = std::string(resource_type);
  details["resource_id"] = std::string(resource_id);
  details["actor"] = std::string(actor);
  details["source"] = std::string(source);
  details["level"] = std::string(level);
  // Only the level "error" goes to "errors"; every other level goes to "activity".
  NewItem item{.id = common::uuid4(),
               .folder = level == "error" ? "errors" : "activity",
               .created_at = common::now_local_iso()};
  item.record = make_log_record(item.id, item.created_at, action, std::move(details));

  std::lock_guard guard(mutex_);
  WriteTransaction transaction(*db_);
  insert_item(*db_, ItemTable::Logs, agent_id, item);
  transaction.commit();
  return item.id;
}

Json LocalMemoryStore::list_agents() {
  std::lock_guard guard(mutex_);
  Json agents = Json::array();
  // Agents come in the order they were registered.
  auto query = db_->prepare("SELECT agent_id FROM agents ORDER BY seq");
  while (query.step()) agents.push_back(query.column_text(0));
  return agents;
}

// --- Items of every kind ---------------------------------------------------------------------

namespace {

// The id may name one item or several; zero or several matches both give JSON null.
Json get_by_id(Database& db, ItemTable table, std::string_view agent_id, std::string_view id) {
  const Resolution found = resolve_item(db, table, agent_id, id);
  if (found.matches != 1) return nullptr;  // nothing, or an ambiguous prefix
  return read_record(db, table, found.seq);
}

// The ordering number of the deleted item; none when the id names no single item.
std::optional<std::int64_t> delete_by_id(Database& db, ItemTable table, std::string_view agent_id,
                                         std::string_view id) {
  // Resolving and deleting in one write transaction keeps another writer from changing the match
  // in between.
  WriteTransaction transaction(db);
  const Resolution found = resolve_item(db, table, agent_id, id);
  // Returning before commit leaves nothing written.
  if (found.matches != 1) return std::nullopt;  // nothing, or an ambiguous prefix
  delete_item(db, table, found.seq);
  transaction.commit();
  return found.seq;
}

std::string add_item(Database& db, ItemTable table, std::string_view agent_id,
                     const NewItem& item) {
  WriteTransaction transaction(db);
  insert_item(db, table, agent_id, item);
  transaction.commit();
  // Gives the generated id, not the ordering number.
  return item.id;
}

}  // namespace

Json LocalMemoryStore::list_memories(std::string_view agent_id,
                                     const ListMemoriesOptions& options) {
  std::lock_guard guard(mutex_);
  std::optional<std::string_view> type;
  // No memory type means memories of every folder; a type is a folder of the memories table.
  if (options.memory_type) type = *options.memory_type;
  return list_items(*db_, ItemTable::Memories, agent_id, type, options.limit, options.offset);
}

Json LocalMemoryStore::get_memory_by_id(std::string_view agent_id, std::string_view id) {
  std::lock_guard guard(mutex_);
  return get_by_id(*db_, ItemTable::Memories, agent_id, id);
}

bool LocalMemoryStore::delete_memory(std::string_view agent_id, std::string_view id) {
  std::lock_guard guard(mutex_);
  const auto seq = delete_by_id(*db_, ItemTable::Memories, agent_id, id);
  // The cache drops the memory only when the delete committed, still under the lock.
  if (seq) vector_cache_->deleted(agent_id, *seq);
  return seq.has_value();
}

std::int64_t LocalMemoryStore::count_memories(std::string_view agent_id,
                                              std::string_view memory_type) {
  std::lock_guard guard(mutex_);
  // memory_type is always passed as a folder, never as none.
  return count_items(*db_, ItemTable::Memories, agent_id, memory_type);
}

// --- Documents -------------------------------------------------------------------------------

std::string LocalMemoryStore::add_document(std::string_view agent_id,
                                           const DocumentFields& fields) {
  NewItem item{.id = common::uuid4(),
               .folder = fields.folder,
               .created_at = common::now_local_iso(),
               .name_key = file_name_key(fields.filename)};
  item.record = make_document_record(fields, item.id, item.created_at);
  std::lock_guard guard(mutex_);
  return add_item(*db_, ItemTable::Documents, agent_id, item);
}

Json LocalMemoryStore::list_documents(std::string_view agent_id, std::string_view folder,
                                      int limit) {
  std::lock_guard guard(mutex_);
  // The folder is always passed, so there is no all-folders listing here; the offset is 0.
  return list_items(*db_, ItemTable::Documents, agent_id, folder, limit);
}

Json LocalMemoryStore::get_document_by_id(std::string_view agent_id, std::string_view id) {
  std::lock_guard guard(mutex_);
  return get_by_id(*db_, ItemTable::Documents, agent_id, id);
}

bool LocalMemoryStore::delete_document(std::string_view agent_id, std::string_view id) {
  std::lock_guard guard(mutex_);
  return delete_by_id(*db_, ItemTable::Documents, agent_id, id).has_value();
}

std::int64_t LocalMemoryStore::count_documents(std::string_view agent_id,
                                               std::string_view folder) {
  std::lock_guard guard(mutex_);
  return count_items(*db_, ItemTable::Documents, agent_id, folder);
}

// --- Checkpoints -----------------------------------------------------------------------------

std::string LocalMemoryStore::create_checkpoint(std::string_view agent_id,
                                                const CheckpointFields& fields) {
  NewItem item{.id = common::uuid4(),
               .folder = checkpoint_folder(fields.checkpoint_type),
               .created_at = common::now_local_iso()};
  item.record = make_checkpoint_record(fields, item.id, item.created_at);
  std::lock_guard guard(mutex_);
  return add_item(*db_, ItemTable::Checkpoints, agent_id, item);
}

Json LocalMemoryStore::list_checkpoints(std::string_view agent_id, std::string_view folder,
                                        int limit) {
  std::lock_guard guard(mutex_);
  return list_items(*db_, ItemTable::Checkpoints, agent_id, folder, limit);
}

Json LocalMemoryStore::get_checkpoint_by_id(std::string_view agent_id, std::string_view id) {
  std::lock_guard guard(mutex_);
  return get_by_id(*db_, ItemTable::Checkpoints, agent_id, id);
}

bool LocalMemoryStore::delete_checkpoint(std::string_view agent_id, std::string_view id) {
  std::lock_guard guard(mutex_);
  return delete_by_id(*db_, ItemTable::Checkpoints, agent_id, id).has_value();
}

std::int64_t LocalMemoryStore::count_checkpoints(std::string_view agent_id,
                                                 std::string_view folder) {
  std::lock_guard guard(mutex_);
  return count_items(*db_, ItemTable::Checkpoints, agent_id, folder);
}

// --- Activity logs ---------------------------------------------------------------------------

Json LocalMemoryStore::list_logs(std::string_view agent_id, std::string_view folder, int limit) {
  std::lock_guard guard(mutex_);
  return list_items(*db_, ItemTable::Logs, agent_id, folder, limit);
}

Json LocalMemoryStore::get_log_by_id(std::string_view agent_id, std::string_view id) {
  std::lock_guard guard(mutex_);
  return get_by_id(*db_, ItemTable::Logs, agent_id, id);
}

bool LocalMemoryStore::delete_log(std::string_view agent_id, std::string_view id) {
  std::lock_guard guard(mutex_);
  return delete_by_id(*db_, ItemTable::Logs, agent_id, id).has_value();
}

std::int64_t LocalMemoryStore::count_logs(std::string_view agent_id, std::string_view folder) {
  std::lock_guard guard(mutex_);
  return count_items(*db_, ItemTable::Logs, agent_id, folder);
}

// --- Names -----------------------------------------------------------------------------------

std::vector<std::string> LocalMemoryStore::ids_sharing_prefix(ItemKind kind,
                                                              std::string_view agent_id,
                                                              const std::vector<std::string>& ids) {
  // Memory keeps the default table; each other kind selects its own.
  ItemTable table = ItemTable::Memories;
  switch (kind) {
    case ItemKind::Memory: break;
    case ItemKind::Document: table = ItemTable::Documents; break;
    case ItemKind::Checkpoint: table = ItemTable::Checkpoints; break;
    case ItemKind::Log: table = ItemTable::Logs; break;
  }
  std::lock_guard guard(mutex_);
  // The snapshot lets the several queries behind the prefix check see one state of the table.
  ReadTransaction snapshot(*db_);
  return memory_store::ids_sharing_prefix(*db_, table, agent_id, ids);
}

// --- Statistics ------------------------------------------------------------------------------

Json LocalMemoryStore::get_agent_stats(std::string_view agent_id) {
  std::lock_guard guard(mutex_);
  // The snapshot keeps the memory counts and the three item counts consistent with one another.
  ReadTransaction snapshot(*db_);
  std::map<std::string, std::int64_t> by_type;
  auto query = db_->prepare(
      "SELECT folder, count(*) FROM memories WHERE agent_id = ? GROUP BY folder");
  query.bind(1, agent_id);
  std::int64_t total = 0;
  while (query.step()) {
    by_type[query.column_text(0)] = query.column_int64(1);
    total += query.column_int64(1);
  }
  Json memories = Json::object();
  memories["total"] = total;
  // Every known type is present, zero when the agent has none; folders outside MEMORY_TYPES follow
  // with their counts. Folders A: 3 and x: 2 give total 5, A: 3, x: 2.
  for (const char* type : MEMORY_TYPES) {
    const auto found = by_type.find(type);
    memories[type] = found == by_type.end() ? 0 : found->second;
    if (found != by_type.end()) by_type.erase(found);
  }
  for (const auto& [type, count] : by_type) {
    if (type != "total") memories[type] = count;  // a type named "total" counts in the total only
  }

  Json stats = Json::object();
  stats["agent_id"] = std::string(agent_id);
  stats["memories"] = std::move(memories);
  // No folder means documents of every folder.
  stats["documents"] = count_items(*db_, ItemTable::Documents, agent_id);
  stats["checkpoints"] = count_items(*db_, ItemTable::Checkpoints, agent_id);
  stats["logs"] = count_items(*db_, ItemTable::Logs, agent_id);
  return stats;
}

}  // namespace nurvex::memory_store
