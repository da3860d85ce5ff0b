// Snapshots of an agent's cached file set in the snapshot object store: commit, history, export
// and comparison. A snapshot holds each cached file's metadata, never its source or chunks.
#include "coding/vfs/coding_file_system.hpp"
#include "coding/vfs/record_fields.hpp"

namespace nurvex::coding::vfs {

namespace {

constexpr const char* ENTRY_MEMORY_TYPE = "coding_context";
constexpr double ENTRY_IMPORTANCE = 0.7;

// The entry text of one cached file: its metadata as one-line JSON.
std::string snapshot_entry_text(const Json& record) {
  Json entry = Json::object();
  for (const char* key : {"file_path", "file_name", "content_hash", "language"}) {
    entry[key] = detail::member_or(record, key, "");
  }
  for (const char* key : {"line_count", "size_bytes", "token_estimate"}) {
    entry[key] = detail::member_or(record, key, 0);
  }
  return common::dump_json(entry, common::JsonStyle::OneLine);
}

Json snapshot_entry_metadata(const Json& record) {
  Json metadata = Json::object();
  metadata["file_path"] = detail::member_or(record, "file_path", "");
  metadata["language"] = detail::member_or(record, "language", "");
  return metadata;
}

// A result of another kind than a dictionary counts as a failure.
std::optional<Json> dictionary_or_none(Json result) {
  if (!result.is_object()) return std::nullopt;
  return result;
}

}  // namespace

std::optional<std::string> CodingFileSystem::commit_snapshot(std::string_view agent_id,
                                                             std::string_view message) {
  std::optional<std::string> sha;
  call_snapshot_store("Committing a snapshot", [&](MemoryDAG& snapshots) {
    snapshots.set_agent(agent_id);
    snapshots.reset();
    const auto records = store_.load_agent_snapshot(agent_id, "file_contexts");
    for (const Json& record : *records) {
      // A record without keywords (or with null) has no tags.
      Json tags = detail::member_or(record, "keywords", Json::array());
      if (tags.is_null()) tags = Json::array();
      snapshots.add(snapshot_entry_text(record), ENTRY_MEMORY_TYPE, ENTRY_IMPORTANCE, tags,
                    snapshot_entry_metadata(record));
    }
    sha = snapshots.commit(message, "agent:" + std::string(agent_id));
  });
  return sha;
}

Json CodingFileSystem::get_history(std::string_view agent_id, long long limit) {
  Json commits = Json::array();
  call_snapshot_store("Listing the snapshot history", [&](MemoryDAG& snapshots) {
    snapshots.set_agent(agent_id);
    Json logged = snapshots.log(limit);
    if (logged.is_array()) commits = std::move(logged);
  });
  return commits;
}

std::optional<Json> CodingFileSystem::get_snapshot(std::string_view agent_id,
                                                   std::string_view commit_sha) {
  std::optional<Json> state;
  call_snapshot_store("Exporting a snapshot", [&](MemoryDAG& snapshots) {
    snapshots.set_agent(agent_id);
    state = dictionary_or_none(snapshots.export_state(commit_sha));
  });
  return state;
}

std::optional<Json> CodingFileSystem::get_diff(std::string_view agent_id, std::string_view sha_a,
                                               std::string_view sha_b) {
  std::optional<Json> difference;
  call_snapshot_store("Comparing snapshots", [&](MemoryDAG& snapshots) {
    snapshots.set_agent(agent_id);
    difference = dictionary_or_none(snapshots.diff(sha_a, sha_b));
  });
  return difference;
}

}  // namespace nurvex::coding::vfs
