// The sessions folder (the agent's last 20 coding sessions) and the snapshots folder (the
// agent's last 20 commits in the snapshot object store).
#include <algorithm>

#include "coding/vfs/coding_file_system.hpp"
#include "coding/vfs/record_fields.hpp"
#include "common/errors.hpp"
#include "common/text.hpp"

namespace nurvex::coding::vfs {

namespace {

// How many of the newest sessions and commits the two folders show.
constexpr std::size_t LISTED_SESSIONS = 20;
constexpr long long LISTED_SNAPSHOTS = 20;

// A stored time as a node date: text, or none when missing or null.
std::optional<std::string> date_member(const Json& record, std::string_view key) {
  // A missing member and a stored null both give no date, so the node takes the current time.
  if (detail::member_or(record, key, nullptr).is_null()) return std::nullopt;
  return detail::text_member(record, key, "");
}

}  // namespace

Json CodingFileSystem::_list_sessions(std::string_view agent_id,
                                      const std::vector<std::string>& parts) {
  const auto sessions = store_.load_agent_snapshot(agent_id, "coding_sessions");
  Json nodes = Json::array();
  if (parts.size() != 1) return nodes;
  // Index of the first listed session, so the last 20 stored are shown: with 25 sessions first is
  // 5 and indices 5 to 24 are listed; with 8 it is 0. The min keeps the subtraction from wrapping
  // below zero.
  const std::size_t first = sessions->size() - std::min(sessions->size(), LISTED_SESSIONS);
  for (std::size_t i = first; i < sessions->size(); ++i) {
    const Json& session = (*sessions)[i];
    // The id is cut to 12 code points, and both the node's name and its path use the cut id.
    const std::string sid = common::cp_prefix(detail::text_member(session, "session_id", "unknown"), 12);
    nodes.push_back(_node("session_" + sid + ".json", false, "sessions/" + sid + ".json", 0,
                          date_member(session, "started_at"), "json"));
  }
  return nodes;
}

Json CodingFileSystem::_list_snapshots(std::string_view agent_id,
                                       const std::vector<std::string>& parts) {
  Json nodes = Json::array();
  // The depth check also runs under the snapshot lock; a wrong depth returns without touching
  // nodes, so the result is [].
  const SnapshotCall outcome = call_snapshot_store("Listing snapshots", [&](MemoryDAG& snapshots) {
    if (parts.size() != 1) return;
    // The agent must be selected before log, as the object store is shared by all agents.
    snapshots.set_agent(agent_id);
    const Json commits = snapshots.log(LISTED_SNAPSHOTS);
    // A throw here is caught by call_snapshot_store, which logs it and leaves nodes empty.
    if (!commits.is_array()) throw Error("the snapshot log is not a list");
    Json listed = Json::array();
    for (const Json& commit : commits) {
      if (!commit.is_object()) throw Error("a snapshot log item is not a dictionary");
      const std::string sha8 = common::cp_prefix(detail::text_member(commit, "sha", "unknown"), 8);
      // The message is cut to 40 code points and appears only in the node's name; its path uses
      // only the sha prefix.
      const std::string message =
          common::cp_prefix(detail::text_member(commit, "message", "snapshot"), 40);
      listed.push_back(_node(sha8 + "_" + message + ".json", false, "snapshots/" + sha8 + ".json",
                             0, date_member(commit, "timestamp"), "json"));
    }
    nodes = std::move(listed);  // all or nothing: a failure part-way lists no snapshot
  });
  // Only a missing object store gets this placeholder node; a listing that failed returns [].
  if (outcome == SnapshotCall::NoStore) {
    nodes.push_back(_node("(no .nurvex initialized)", false, "snapshots", 0, std::nullopt, "json"));
  }
  return nodes;
}

}  // namespace nurvex::coding::vfs
