// Reading, writing and deleting single virtual files by path.
#include "coding/vfs/coding_file_system.hpp"
#include "coding/vfs/record_fields.hpp"
#include "common/errors.hpp"
#include "common/text.hpp"
#include "common/virtual_file.hpp"
#include "common/virtual_path.hpp"

namespace nurvex::coding::vfs {

namespace {

// The metadata of a cached file, each member as stored.
Json cached_file_metadata(const Json& record) {
  Json metadata = Json::object();
  metadata["file_path"] = detail::member_or(record, "file_path", "");
  metadata["language"] = detail::member_or(record, "language", "");
  metadata["line_count"] = detail::member_or(record, "line_count", 0);
  metadata["size_bytes"] = detail::member_or(record, "size_bytes", 0);
  metadata["content_hash"] = detail::member_or(record, "content_hash", "");
  metadata["token_estimate"] = detail::member_or(record, "token_estimate", 0);
  metadata["access_count"] = detail::member_or(record, "access_count", 0);
  metadata["created_at"] = detail::member_or(record, "created_at", "");
  metadata["last_accessed_at"] = detail::member_or(record, "last_accessed_at", "");
  metadata["keywords"] = detail::member_or(record, "keywords", Json::array());
  return metadata;
}

Json json_file(const Json& value, Json metadata = Json::object()) {
  return common::virtual_file(common::dump_json(value, common::JsonStyle::Indented), std::move(metadata),
                      "json");
}

// The text before the first "_" of a file name: the context id prefix it was listed under.
std::optional<std::string> id_prefix(const std::string& name) {
  const auto underscore = name.find('_');
  if (underscore == std::string::npos || underscore == 0) return std::nullopt;
  return name.substr(0, underscore);
}

// The first record whose member (text, "" when missing) starts with the prefix.
const Json* first_starting_with(const Json& records, std::string_view key, std::string_view prefix) {
  for (const Json& record : records) {
    if (detail::text_member(record, key, "").starts_with(prefix)) return &record;
  }
  return nullptr;
}

// The one record whose member starts with the prefix; null when none or several do. A listed
// name carries only 8 characters of the id, which two records can share: taking the first would
// read or delete a record the caller never listed.
const Json* only_starting_with(const Json& records, std::string_view key, std::string_view prefix) {
  const Json* found = nullptr;
  for (const Json& record : records) {
    if (!detail::text_member(record, key, "").starts_with(prefix)) continue;
    if (found != nullptr) return nullptr;
    found = &record;
  }
  return found;
}

// A path that names a cached file: at least three parts under files/.
bool names_cached_file(const common::VirtualPath& path) {
  return path.parts.size() >= 3 && path.root == "files";
}

// Whether a metadata member given as null stands for "none" (its empty default).
enum class NullMeansNone { No, Yes };

// A metadata member used as text: present values must be text (or null where that means none).
std::string text_metadata(const Json& metadata, std::string_view key, std::string fallback,
                          NullMeansNone null_means_none = NullMeansNone::No) {
  if (!metadata.is_object() || !metadata.contains(key)) return fallback;
  const Json& value = metadata.at(key);
  if (value.is_null() && null_means_none == NullMeansNone::Yes) return "";
  if (!value.is_string()) {
    throw InvalidInputError("metadata \"" + std::string(key) + "\" must be text");
  }
  return value.get<std::string>();
}

}  // namespace

std::optional<Json> CodingFileSystem::read_file(std::string_view agent_id,
                                                std::string_view virtual_path) {
  const common::VirtualPath path = common::parse_virtual_path(virtual_path);
  if (path.parts.size() < 2) return std::nullopt;
  const std::string& last = path.parts.back();

  if (path.root == "files") {
    if (path.parts.size() < 3) return std::nullopt;
    const std::optional<std::string> prefix = id_prefix(last);
    if (!prefix) return std::nullopt;
    const auto records = store_.load_agent_snapshot(agent_id, "file_contexts");
    const Json* record = only_starting_with(*records, "id", *prefix);
    if (record == nullptr) return std::nullopt;
    return common::virtual_file(detail::member_or(*record, "content", ""), cached_file_metadata(*record),
                        detail::member_or(*record, "language", "text"));
  }
  if (path.root == "sessions") {
    const std::string key = common::replace_all(last, ".json", "");
    const auto sessions = store_.load_agent_snapshot(agent_id, "coding_sessions");
    const Json* session = first_starting_with(*sessions, "session_id", key);
    if (session == nullptr) return std::nullopt;
    return json_file(*session);
  }
  if (path.root == "snapshots") {
    const std::string name = common::replace_all(last, ".json", "");
    const std::string sha_prefix = name.substr(0, name.find('_'));
    std::optional<Json> snapshot;
    call_snapshot_store("Reading a snapshot", [&](MemoryDAG& snapshots) {
      snapshots.set_agent(agent_id);
      snapshot = json_file(snapshots.export_state(sha_prefix), Json{{"commit_sha", sha_prefix}});
    });
    return snapshot;
  }
  if (path.root == "stats") {
    if (common::contains(last, "overview")) return json_file(store_.get_stats(agent_id));
    if (common::contains(last, "token_savings")) {
      return json_file(store_.get_token_savings_report(agent_id));
    }
  }
  return std::nullopt;
}

std::optional<std::string> CodingFileSystem::write_file(std::string_view agent_id,
                                                        std::string_view virtual_path,
                                                        std::string_view content,
                                                        const Json& metadata) {
  const common::VirtualPath path = common::parse_virtual_path(virtual_path);
  if (!names_cached_file(path)) return std::nullopt;
  if (!metadata.is_null() && !metadata.is_object()) {
    throw InvalidInputError("metadata must be a dictionary");
  }
  const std::string& language = path.parts[1];
  const std::string& file_name = path.parts[2];
  // Null keywords are no keywords.
  Json keywords = Json::array();
  if (metadata.is_object() && metadata.contains("keywords") && !metadata.at("keywords").is_null()) {
    keywords = metadata.at("keywords");
    if (!keywords.is_array()) throw InvalidInputError("metadata \"keywords\" must be a list");
  }
  const Json stored = store_.store_file_context(
      agent_id, text_metadata(metadata, "file_path", "virtual/" + language + "/" + file_name),
      content, language, text_metadata(metadata, "session_id", "", NullMeansNone::Yes), keywords,
      text_metadata(metadata, "content_summary", "", NullMeansNone::Yes));
  const Json context_id = detail::member_or(stored, "context_id", nullptr);
  if (context_id.is_null()) return std::nullopt;
  if (!context_id.is_string()) throw CorruptFileError("the stored context id is not text");
  return context_id.get<std::string>();
}

bool CodingFileSystem::delete_file(std::string_view agent_id, std::string_view virtual_path) {
  const common::VirtualPath path = common::parse_virtual_path(virtual_path);
  if (!names_cached_file(path)) return false;
  const std::optional<std::string> prefix = id_prefix(path.parts.back());
  if (!prefix) return false;
  const auto records = store_.load_agent_snapshot(agent_id, "file_contexts");
  const Json* target = only_starting_with(*records, "id", *prefix);
  if (target == nullptr) return false;
  const Json deleted = store_.delete_context(agent_id, detail::text_member(*target, "id", ""));
  return detail::integer_member(deleted, "deleted_count") > 0;
}

}  // namespace nurvex::coding::vfs
