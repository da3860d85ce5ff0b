/*
 * Implements MemoryDAG: entries staged in memory per agent, content-addressed objects written on
 * commit, and one head file per agent naming its newest commit, each commit naming its parent.
 * commit writes the entry objects first, then, under the head's file lock, reads the head, checks
 * the parent commit, writes the commit object and replaces the head atomically. log, resolve,
 * export_state and diff walk the chain from the head with ChainWalk, and each commit passes
 * read_commit's checks before its fields are used. The operations from set_agent to diff each take
 * lock_, and all but set_agent throw when no agent is selected.
 */
#include "nurvex/object_store/memory_dag.hpp"

#include <filesystem>
#include <initializer_list>
#include <unordered_set>
#include <utility>

#include "common/errors.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/log.hpp"
#include "common/python.hpp"
#include "common/store_folders.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "nurvex/object_store/object_files.hpp"
#include "nurvex/object_store/snapshot_diff.hpp"

namespace nurvex::object_store {

namespace fs = std::filesystem;

namespace {

const common::Logger logger("nurvex.object_store");

[[noreturn]] void corrupt_commit(const std::string& sha, const std::string& what) {
  throw CorruptFileError("snapshot commit " + sha + " " + what);
}

// A caller's sha: 1 to 64 hex digits, returned in lower case.
std::string checked_sha_text(std::string_view text) {
  // Example: "AB12" passes and comes back as "ab12"; "", 65 digits and "g1" all throw.
  if (text.empty() || text.size() > 64) {
    throw InvalidInputError("a snapshot sha must be 1 to 64 hex digits");
  }
  std::string lower;
  lower.reserve(text.size());
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      lower += c;
    } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      // OR-ing 0x20 maps ASCII 'A'-'F' to 'a'-'f', the case of object ids, so resolve's
      // starts_with can match a prefix typed in upper case.
      lower += static_cast<char>(c | 0x20);
    } else {
      throw InvalidInputError("a snapshot sha must be 1 to 64 hex digits");
    }
  }
  return lower;
}

// Walks a chain from its newest commit, refusing a loop (only a damaged store can hold one).
class ChainWalk {
 public:
  explicit ChainWalk(std::optional<std::string> head) : next_(std::move(head)) {}
  // The next sha, or nullopt at the chain's start.
  std::optional<std::string> next() {
    // next_ is emptied so the walk ends unless follow is called for the commit just returned; a
    // sha seen before throws, so a parent loop cannot make log or resolve run forever.
    std::optional<std::string> current = std::move(next_);
    next_.reset();
    if (current && !seen_.insert(*current).second) corrupt_commit(*current, "appears twice in a chain");
    return current;
  }
  void follow(const Json& commit) {
    const Json& parent = commit.at("parent");
    // A null parent ends the walk; read_commit has already checked that the parent is null or an
    // object id, so get<std::string> does not meet another type.
    if (!parent.is_null()) next_ = parent.get<std::string>();
  }

 private:
  std::optional<std::string> next_;
  std::unordered_set<std::string> seen_;
};

void copy_members(Json& to, const Json& from, std::initializer_list<const char*> keys) {
  for (const char* key : keys) to[key] = from.at(key);
}

Json log_item(const std::string& sha, const Json& commit) {
  Json item = Json{{"sha", sha}};
  copy_members(item, commit, {"parent", "message", "author", "timestamp"});
  // Counts the ids listed in the commit, duplicates included.
  item["entry_count"] = commit.at("entries").size();
  return item;
}

}  // namespace

MemoryDAG::MemoryDAG(std::string root_path) : root_path_(std::move(root_path)) {
  // Nothing inside the snapshot store is followed through a link: it may come from elsewhere.
  common::add_store_folder(root_path_);
}

void MemoryDAG::set_agent(std::string_view agent_id) {
  std::lock_guard guard(lock_);
  agent_ = std::string(agent_id);
}

void MemoryDAG::reset() {
  std::lock_guard guard(lock_);
  // Only the selected agent's staging list goes; other agents staged in this instance keep theirs.
  staged_.erase(agent());
}

void MemoryDAG::add(std::string_view content, std::string_view memory_type, double importance,
                    const Json& tags, const Json& metadata) {
  // The checks run before the lock is taken and before anything is built, so a bad argument stages
  // nothing.
  if (!tags.is_array()) throw InvalidInputError("snapshot entry tags must be a list");
  if (!metadata.is_object()) throw InvalidInputError("snapshot entry metadata must be an object");
  std::lock_guard guard(lock_);
  Json entry = Json::object();
  entry["type"] = "entry";
  entry["content"] = std::string(content);
  entry["memory_type"] = std::string(memory_type);
  entry["importance"] = importance;
  entry["tags"] = tags;
  entry["metadata"] = metadata;
  staged_[agent()].push_back(std::move(entry));
}

std::string MemoryDAG::commit(std::string_view message, std::string_view author) {
  std::lock_guard guard(lock_);
  const std::string& agent_id = agent();
  const fs::path objects = fs::path(root_path_) / "objects";
  const fs::path heads = fs::path(root_path_) / "heads";
  // make_folder returns an errno-style code, 0 on success, which generic_category turns into the
  // message.
  if (const int error = common::make_folder(heads, true)) {
    throw IoError("cannot create directory " + heads.string() + ": " +
                  std::generic_category().message(error));
  }
  if (!swept_) {
    // What writers killed mid-write (a snapshot interrupted) left, once per instance before
    // its first write: a temporary file whose process still runs stays.
    detail::remove_dead_writers_objects(objects);
    common::remove_dead_writers_temporaries(heads);
    swept_ = true;
  }

  Json entry_ids = Json::array();
  if (const auto staged = staged_.find(agent_id); staged != staged_.end()) {
    // Entry objects are written before the head lock is taken because they do not depend on the
    // parent; identical entries hash to one id and are stored once.
    for (const Json& entry : staged->second) entry_ids.push_back(detail::write_object(objects, entry));
  }

  std::string sha;
  {
    // Reading the head and moving it form one step, so concurrent committers queue up.
    const common::FileLock head_lock(heads / (head_name() + ".lock"));
    const std::optional<std::string> parent = read_head_or_keep_damaged();
    // The result is discarded: the call is made for its checks, which throw when the parent is
    // missing, changed on disk or another agent's, so the commit fails instead of chaining onto
    // it.
    if (parent) read_commit(*parent);  // never build on top of a damaged commit
    Json commit = Json::object();
    commit["type"] = "commit";
    commit["agent_id"] = agent_id;
    commit["parent"] = parent ? Json(*parent) : Json(nullptr);
    commit["timestamp"] = common::now_local_iso();
    commit["message"] = std::string(message);
    commit["author"] = std::string(author);
    commit["entries"] = std::move(entry_ids);
    // The commit object is on disk before the head names it, so a head never points at an object
    // not yet written.
    sha = detail::write_object(objects, commit);
    common::write_file_atomic(heads / head_name(), sha + "\n");
  }
  // Staging is cleared only after the head is written, so any throw above leaves the staged
  // entries for another try.
  staged_.erase(agent_id);
  return sha;
}

Json MemoryDAG::log(long long limit) {
  std::lock_guard guard(lock_);
  // Called for its check alone, so that with no agent selected log throws even when limit is 0.
  agent();
  Json items = Json::array();
  if (limit <= 0) return items;
  ChainWalk walk(read_head());
  // Example: limit 2 on a chain c3 to c2 to c1 returns c3 and c2; a shorter chain ends the loop
  // early at its null parent.
  while (static_cast<long long>(items.size()) < limit) {
    const std::optional<std::string> sha = walk.next();
    if (!sha) break;
    const Commit commit = read_commit(*sha);
    items.push_back(log_item(commit.sha, commit.object));
    walk.follow(commit.object);
  }
  return items;
}

Json MemoryDAG::export_state(std::string_view sha) {
  std::lock_guard guard(lock_);
  // resolve has already read and checked this commit but returns only its sha, so it is read again
  // for its fields.
  const Commit commit = read_commit(resolve(sha));
  Json entries = Json::array();
  for (const Json& id : commit.object.at("entries")) {
    const Json entry = read_entry(id);
    Json item = Json{{"id", id}};
    // at throws on a missing key, but read_entry has already checked that all five are present.
    copy_members(item, entry, {"content", "memory_type", "importance", "tags", "metadata"});
    entries.push_back(std::move(item));
  }
  Json state = Json{{"sha", commit.sha}};
  copy_members(state, commit.object, {"parent", "message", "author", "timestamp"});
  state["entries"] = std::move(entries);
  return state;
}

Json MemoryDAG::diff(std::string_view sha_a, std::string_view sha_b) {
  std::lock_guard guard(lock_);
  const std::string from = resolve(sha_a);
  const std::string to = resolve(sha_b);
  auto keyed_entries = [this](const std::string& sha) {
    std::vector<detail::KeyedEntry> keyed;
    const Commit commit = read_commit(sha);
    for (const Json& id : commit.object.at("entries")) {
      const Json entry = read_entry(id);
      // Entries with no file_path share the key "" and compare as one group in diff_entries.
      keyed.push_back({common::get_string(entry.at("metadata"), "file_path"), id.get<std::string>()});
    }
    return keyed;
  };
  Json result = Json::object();
  result["from"] = from;
  result["to"] = to;
  // update merges the added, removed, changed and unchanged lists beside from and to.
  result.update(detail::diff_entries(keyed_entries(from), keyed_entries(to)));
  return result;
}

const std::string& MemoryDAG::agent() const {
  if (!agent_) throw InvalidInputError("no agent selected: call set_agent first");
  return *agent_;
}

// Hashing the agent id gives a fixed 64-hex file name, so no agent text can shape a path; the same
// name, with ".lock" added, names the lock file.
std::string MemoryDAG::head_name() const { return common::sha256_hex(agent()); }

std::optional<std::string> MemoryDAG::read_head() const {
  const fs::path path = fs::path(root_path_) / "heads" / head_name();
  const common::ReadResult read = common::read_regular_file(path);
  if (!read.bytes) {
    // Only a missing file means the agent has no chain yet; any other read failure throws instead
    // of letting commit start a new chain over an existing one.
    if (read.failure == common::ReadFailure::Missing) return std::nullopt;
    throw IoError("Cannot read the snapshot head " + path.string());
  }
  // Stripping whitespace accepts the trailing newline that commit writes after the sha.
  std::string sha = common::strip_whitespace(*read.bytes);
  if (!detail::is_object_id(sha)) {
    throw CorruptFileError("snapshot head " + path.string() + " does not hold a commit sha");
  }
  return sha;
}

std::optional<std::string> MemoryDAG::read_head_or_keep_damaged() const {
  try {
    // Only CorruptFileError is caught; an IoError from read_head passes through and fails the
    // commit.
    return read_head();
  } catch (const CorruptFileError& e) {
    // A head that names no commit can never be extended: set it aside and start a new chain,
    // which the head written next replaces it with.
    const fs::path path = fs::path(root_path_) / "heads" / head_name();
    const fs::path kept = common::keep_damaged_file(path);
    logger.warning(std::string(e.what()) + "; it is kept as " + kept.string() +
                   " and the agent's next snapshot starts a new chain");
    return std::nullopt;
  }
}

MemoryDAG::Commit MemoryDAG::read_commit(const std::string& sha) const {
  Json object = detail::read_object(fs::path(root_path_) / "objects", sha);
  // The object is intact, but its content still decides which paths get built: check it all.
  auto is_text = [&](const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string();
  };
  if (common::get_string(object, "type") != "commit") corrupt_commit(sha, "is not a commit");
  // Ties every commit to the selected agent, so a head or parent naming another agent's commit
  // counts as corrupt.
  if (!is_text("agent_id") || object.at("agent_id").get<std::string>() != agent()) {
    corrupt_commit(sha, "belongs to another agent");
  }
  if (!is_text("timestamp") || !is_text("message") || !is_text("author")) {
    corrupt_commit(sha, "lacks its message, author or time");
  }
  const auto parent = object.find("parent");
  // The parent must be present and be either null or an object id, which lets ChainWalk::follow
  // and read_object use it without further checks.
  if (parent == object.end() ||
      !(parent->is_null() || (parent->is_string() && detail::is_object_id(parent->get<std::string>())))) {
    corrupt_commit(sha, "names no valid parent");
  }
  const auto entries = object.find("entries");
  if (entries == object.end() || !entries->is_array()) corrupt_commit(sha, "lists no entries");
  for (const Json& id : *entries) {
    // Checking every id here lets read_entry call get<std::string> without a type check.
    if (!id.is_string() || !detail::is_object_id(id.get<std::string>())) {
      corrupt_commit(sha, "lists an invalid entry id");
    }
  }
  return Commit{sha, std::move(object)};
}

Json MemoryDAG::read_entry(const Json& id) const {
  const std::string text = id.get<std::string>();
  Json object = detail::read_object(fs::path(root_path_) / "objects", text);
  // Apart from type and metadata, the fields are checked only for presence, not for type.
  const bool complete = common::get_string(object, "type") == "entry" &&
                        object.contains("content") && object.contains("memory_type") &&
                        object.contains("importance") && object.contains("tags") &&
                        object.contains("metadata") && object.at("metadata").is_object();
  if (!complete) throw CorruptFileError("snapshot entry " + text + " is not a complete entry");
  return object;
}

std::string MemoryDAG::resolve(std::string_view sha_text) const {
  const std::string wanted = checked_sha_text(sha_text);
  std::vector<std::string> matches;
  ChainWalk walk(read_head());
  // Every commit of the chain is read and checked, even after a match, so a second match makes the
  // prefix ambiguous; only a full 64-digit match breaks early, because no other sha can equal it.
  while (const std::optional<std::string> sha = walk.next()) {
    const Commit commit = read_commit(*sha);
    if (sha->starts_with(wanted)) {
      matches.push_back(*sha);
      if (wanted.size() == sha->size()) break;
    }
    walk.follow(commit.object);
  }
  if (matches.empty()) throw InvalidInputError("unknown snapshot sha: " + wanted);
  if (matches.size() > 1) throw InvalidInputError("ambiguous snapshot sha: " + wanted);
  return matches.front();
}

}  // namespace nurvex::object_store
