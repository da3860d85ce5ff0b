#pragma once
// MemoryDAG: a small content-addressed snapshot store. Each agent has one linear chain of
// commits; a commit records the entries that were staged (add) when it was made.
//
// On disk, under root_path (the coding root's ".nurvex" folder):
//   objects/<2 hex>/<62 hex>   immutable objects: the canonical one-line JSON text of an entry
//                              or a commit, named by the SHA-256 of exactly those bytes. Every
//                              read checks the name against the bytes: a changed byte is a
//                              CorruptFileError, never a silently used value.
//   heads/<sha256(agent id)>   the agent's newest commit sha (64 hex digits). The name is a hash,
//                              so any agent text ("", "..", a 10,000-character id) is safe.
//   heads/<...>.lock           advisory lock taken around each head update: two processes
//                              committing in turn extend one chain and lose no commit.
// Entry object:  {"type": "entry", "content", "memory_type", "importance", "tags", "metadata"}
// Commit object: {"type": "commit", "agent_id", "parent" (sha or null), "timestamp", "message",
//                 "author", "entries" (entry object ids, in the order they were added)}
// Every file is written to a temporary file and renamed into place; a head moves only after
// the objects it reaches are on disk. The first commit of an instance removes the temporary
// files of writers that were killed before their rename (those whose process no longer runs),
// and each object written later those in its own folder. A
// head that holds no commit sha is kept beside itself under a "corrupt" name by the next commit,
// which starts the agent's chain anew.
//
// A sha given by a caller must be 1 to 64 hex digits (either case); it names the one commit of
// the selected agent's own chain that starts with it: an unknown or ambiguous prefix is an
// InvalidInputError. No path is ever built from caller text or from unchecked file content.
//
// Nothing is read or written before the first operation that needs it. Operations on one
// instance are serialised; the selected agent and the staged entries belong to the instance,
// so callers sharing one instance select the agent right before each use.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace nurvex::object_store {

using common::Json;

class MemoryDAG {
 public:
  explicit MemoryDAG(std::string root_path);
  virtual ~MemoryDAG() = default;

  MemoryDAG(const MemoryDAG&) = delete;
  MemoryDAG& operator=(const MemoryDAG&) = delete;

  const std::string& root_path() const { return root_path_; }

  // Selects the agent whose chain and staged entries the following calls use. Every other
  // operation throws InvalidInputError until an agent is selected.
  virtual void set_agent(std::string_view agent_id);
  // Drops the selected agent's staged entries; commits stay as they are.
  virtual void reset();
  // Stages one entry for the next commit (in order; duplicates are kept). tags must be a list
  // and metadata an object (InvalidInputError otherwise).
  virtual void add(std::string_view content, std::string_view memory_type, double importance,
                   const Json& tags, const Json& metadata);
  // Writes the staged entries (none is fine) as a new commit on top of the agent's head,
  // moves the head to it, empties the staging area and returns the commit's sha.
  virtual std::string commit(std::string_view message, std::string_view author);
  // The agent's commits, newest first, at most limit (none for limit <= 0): each
  // {"sha", "parent", "message", "author", "timestamp", "entry_count"}.
  virtual Json log(long long limit);
  // The commit named by a full sha or a prefix: {"sha", "parent", "message", "author",
  // "timestamp", "entries": [{"id", "content", "memory_type", "importance", "tags",
  // "metadata"}]}.
  virtual Json export_state(std::string_view sha);
  // Compares two commits' entries, keyed by their metadata's "file_path" (text; "" when it has
  // none): {"from", "to" (full shas), "added", "removed", "changed", "unchanged"}, each a list of
  // file paths ("added" and "unchanged" in the order of the second commit, "removed" in that
  // of the first, "changed" in that of the second). Entries sharing a key compare as a group.
  virtual Json diff(std::string_view sha_a, std::string_view sha_b);

 private:
  struct Commit {
    std::string sha;
    Json object;
  };

  const std::string& agent() const;
  std::string head_name() const;
  std::optional<std::string> read_head() const;
  // read_head for a commit: a damaged head is kept aside (logged) and reads as none.
  std::optional<std::string> read_head_or_keep_damaged() const;
  Commit read_commit(const std::string& sha) const;
  // The full sha of the agent's commit that the caller's text names.
  std::string resolve(std::string_view sha_text) const;
  // An entry object, checked to be one.
  Json read_entry(const Json& id) const;

  std::string root_path_;
  mutable std::mutex lock_;
  std::optional<std::string> agent_;
  std::map<std::string, std::vector<Json>, std::less<>> staged_;
  bool swept_ = false;  // the leftovers of killed writers were removed
};

}  // namespace nurvex::object_store
