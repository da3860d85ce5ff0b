#pragma once
// The four item tables (memories, documents, checkpoints, logs) share one shape: an ordering
// number, the agent, the item id, its folder, its creation time and the record as JSON text
// (documents also the key of their file name). These helpers work on any of them; callers hold
// the store's lock and, for writes, a WriteTransaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "nurvex/memory_store/sqlite_db.hpp"

namespace nurvex::memory_store {

enum class ItemTable { Memories, Documents, Checkpoints, Logs };

// Creates every table and index when absent and sets the connection's pragmas.
void open_schema(Database& db);

// Registers the agent when it is new.
void ensure_agent(Database& db, std::string_view agent_id);

struct NewItem {
  std::string id{};
  std::string folder{};
  std::string created_at{};
  common::Json record{};
  std::string name_key{};  // documents only
};
// Inserts the item (and, for a memory, its keyword index row); gives its ordering number.
std::int64_t insert_item(Database& db, ItemTable table, std::string_view agent_id,
                         const NewItem& item);
// Deletes the item (for a memory also its keyword index row and its vector).
void delete_item(Database& db, ItemTable table, std::int64_t seq);
// Deletes every memory of the agent, with its keyword index rows and vectors.
void delete_agent_memories(Database& db, std::string_view agent_id);

// Records newest first; folder none means every folder. limit <= 0 gives none.
common::Json list_items(Database& db, ItemTable table, std::string_view agent_id,
                        std::optional<std::string_view> folder, int limit, int offset = 0);
std::int64_t count_items(Database& db, ItemTable table, std::string_view agent_id,
                         std::optional<std::string_view> folder = std::nullopt);
common::Json read_record(Database& db, ItemTable table, std::int64_t seq);

// What an id names among the agent's items (see local_memory_store.hpp).
struct Resolution {
  int matches = 0;        // 0, 1, or 2 meaning "several"
  std::int64_t seq = 0;   // the match, when there is one
};
Resolution resolve_item(Database& db, ItemTable table, std::string_view agent_id,
                        std::string_view id);
// The ids whose first MIN_ID_PREFIX characters also begin another item's id (see
// LocalMemoryStore::ids_sharing_prefix).
std::vector<std::string> ids_sharing_prefix(Database& db, ItemTable table,
                                            std::string_view agent_id,
                                            const std::vector<std::string>& ids);

// A memory's vector, replacing any it had; nothing (false) when the memory is gone.
bool store_vector(Database& db, std::int64_t seq, const std::vector<double>& vector);

}  // namespace nurvex::memory_store
