// read_file, write_file, delete_file and get_stats: one item or one agent's folder counts.
#include <algorithm>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/python.hpp"
#include "common/virtual_file.hpp"
#include "common/virtual_path.hpp"
#include "conversation/vfs/local_file_system.hpp"
#include "conversation/vfs/memory_file_name.hpp"

namespace nurvex::conversation::vfs {

namespace {

// The record with the keys of every object, nested ones included, in sorted order; its values
// are moved, not copied.
Json with_sorted_keys(Json value) {
  // Arrays are walked item by item, so objects nested inside lists are sorted as well.
  if (value.is_array()) {
    for (Json& item : value) item = with_sorted_keys(std::move(item));
    return value;
  }
  if (!value.is_object()) return value;
  // Holds pointers into value's own members; only their contents are moved out below, never the
  // members themselves.
  std::vector<std::pair<std::string, Json*>> entries;
  for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(it.key(), &it.value());
  // Plain std::string ordering, which is byte order, so "Z" sorts before "a".
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Json sorted = common::object_with_room(entries.size());
  for (const auto& [key, item] : entries) sorted[key] = with_sorted_keys(std::move(*item));
  return sorted;
}

// A time or action of a log line: "" when absent, else its text form.
std::string log_field(const Json& record, const char* key) {
  // A missing key gives "", so a log without created_at reads " - {action}".
  const auto found = record.find(key);
  return found == record.end() ? std::string() : common::text_form(*found);
}

}  // namespace

std::optional<Json> LocalFileSystem::read_file(std::string_view agent_id,
                                               std::string_view virtual_path) {
  const common::VirtualPath parsed = common::parse_virtual_path(virtual_path);
  // A path needs a root, a folder and a file name; "context/episodic" alone gives none.
  if (parsed.parts.size() < 3) return std::nullopt;
  const std::string& root = parsed.root;
  // Only memory names are decoded from %XX, matching how their names were written. The folder part
  // is never used in the lookup: the store finds the item by id alone. Parts after the third are
  // ignored.
  const std::string id = root == "context" ? memory_id_of_name(parsed.parts[2])
                                           : memory_store::file_name_key(parsed.parts[2]);

  Json record;
  if (root == "context") {
    record = store_.get_memory_by_id(agent_id, id);
  } else if (root == "documents") {
    record = store_.get_document_by_id(agent_id, id);
  } else if (root == "checkpoints") {
    record = store_.get_checkpoint_by_id(agent_id, id);
  } else if (root == "logs") {
    record = store_.get_log_by_id(agent_id, id);
  } else {
    return std::nullopt;
  }
  // A null or empty answer from the store means the item was not found.
  if (!common::truthy(record)) return std::nullopt;
  if (!record.is_object()) throw InvalidInputError("the memory store gave a record that is not an object");

  if (root == "context") {
    // Metadata is copied out before the record is moved into with_sorted_keys.
    Json metadata = common::member_or(record, "metadata", Json::object());
    // A memory is shown as its whole record with sorted keys, not just its text.
    return common::virtual_file(common::dump_json(with_sorted_keys(std::move(record))),
                                std::move(metadata), "json");
  }
  if (root == "documents") {
    // A document shows only its content, defaulting to "" and to the content type "markdown".
    return common::virtual_file(common::member_or(record, "content", ""),
                        common::member_or(record, "metadata", Json::object()),
                        common::member_or(record, "content_type", "markdown"));
  }
  if (root == "checkpoints") {
    // A checkpoint is dumped as stored, with no key sorting.
    return common::virtual_file(common::dump_json(record), common::member_or(record, "metadata", Json::object()),
                        "json");
  }
  // Only "logs" can reach this point, since any other root returned none earlier. The text reads
  // "{created_at} - {action}", a blank line, "Details:", then the details as JSON; the metadata is
  // always empty.
  std::string text = log_field(record, "created_at") + " - " + log_field(record, "action");
  text += "\n\nDetails:\n";
  text += common::dump_json(common::member_or(record, "details", Json::object()));
  return common::virtual_file(std::move(text), Json::object(), "text");
}

std::optional<std::string> LocalFileSystem::write_file(std::string_view agent_id,
                                                       std::string_view virtual_path,
                                                       std::string_view content,
                                                       const Json& metadata) {
  const common::VirtualPath parsed = common::parse_virtual_path(virtual_path);
  // Needs at least a root and a folder; the folder goes to the store unchecked.
  if (parsed.parts.size() < 2) return std::nullopt;
  const std::string& root = parsed.root;
  const std::string& folder = parsed.parts[1];
  // Null, an empty object, or any other falsy metadata becomes {}.
  Json given_metadata = common::truthy(metadata) ? metadata : Json::object();

  if (root == "context") {
    // Any parts after the folder are ignored for memories; the store picks the new id.
    return store_.add_memory(agent_id, {.content = std::string(content),
                                        .memory_type = folder,
                                        .metadata = std::move(given_metadata)});
  }
  if (root == "documents") {
    // Without a third part, the name comes from the clock: doc_{YYYYmmdd_HHMMSS}.md.
    std::string filename = parsed.parts.size() >= 3
                               ? parsed.parts[2]
                               : "doc_" + common::format_local(clock_(), "%Y%m%d_%H%M%S") + ".md";
    return store_.add_document(agent_id, {.filename = std::move(filename),
                                          .content = std::string(content),
                                          .folder = folder,
                                          .metadata = std::move(given_metadata)});
  }
  // Checkpoints, logs and unknown roots cannot be written.
  return std::nullopt;
}

bool LocalFileSystem::delete_file(std::string_view agent_id, std::string_view virtual_path) {
  const common::VirtualPath parsed = common::parse_virtual_path(virtual_path);
  // Unlike read_file, the last part names the item, so deeper paths still reach one.
  if (parsed.parts.size() < 3) return false;
  const std::string& root = parsed.root;
  const std::string id = root == "context" ? memory_id_of_name(parsed.parts.back())
                                           : memory_store::file_name_key(parsed.parts.back());
  // The store's own answer decides the result, for example false when no item matches.
  if (root == "context") return store_.delete_memory(agent_id, id);
  if (root == "documents") return store_.delete_document(agent_id, id);
  if (root == "checkpoints") return store_.delete_checkpoint(agent_id, id);
  if (root == "logs") return store_.delete_log(agent_id, id);
  return false;
}

Json LocalFileSystem::get_stats(std::string_view agent_id) {
  Json stats = Json::object();
  stats["agent_id"] = agent_id;
  stats["context"] = Json::object();
  stats["documents"] = Json::object();
  stats["checkpoints"] = Json::object();
  stats["logs"] = Json::object();
  // The totals are set to 0 here and overwritten with the sums at the end.
  stats["total_memories"] = 0;
  stats["total_documents"] = 0;

  std::int64_t total_memories = 0;
  // Each memory type is counted separately, and the counts are summed in 64 bits for the total.
  for (const char* type : memory_store::MEMORY_TYPES) {
    const std::int64_t count = store_.count_memories(agent_id, type);
    stats["context"][type] = count;
    total_memories += count;
  }
  std::int64_t total_documents = 0;
  for (const char* folder : memory_store::DOCUMENT_FOLDERS) {
    const std::int64_t count = store_.count_documents(agent_id, folder);
    stats["documents"][folder] = count;
    total_documents += count;
  }
  // Checkpoints and logs get per-folder counts but no total.
  for (const char* folder : memory_store::CHECKPOINT_FOLDERS) {
    stats["checkpoints"][folder] = store_.count_checkpoints(agent_id, folder);
  }
  for (const char* folder : memory_store::LOG_FOLDERS) {
    stats["logs"][folder] = store_.count_logs(agent_id, folder);
  }
  stats["total_memories"] = total_memories;
  stats["total_documents"] = total_documents;
  return stats;
}

}  // namespace nurvex::conversation::vfs
