// Construction, the live sessions, checkpoints and the process-wide instance.
#include "conversation/context/context_manager.hpp"

#include <utility>

#include "common/hash.hpp"
#include "common/python.hpp"

namespace nurvex::conversation::context {

namespace {

// Keeps the key points in their given order; an empty vector still yields [], so checkpoint
// metadata always holds a "key_points" array.
Json key_points_list(const std::vector<std::string>& key_points) {
  Json list = Json::array();
  for (const std::string& point : key_points) list.push_back(point);
  return list;
}

}  // namespace

ContextManager::ContextManager(std::string root_path)
    : ContextManager(std::make_unique<LocalMemoryStore>(std::move(root_path))) {}

// Members initialize in declaration order (store_, clock_, fs_), so the folder view is built over
// a store and a clock that already exist. An empty clock falls back to common::now, so clock_() is
// always callable.
ContextManager::ContextManager(std::unique_ptr<LocalMemoryStore> store, common::Clock clock)
    : store_(std::move(store)),
      clock_(clock ? std::move(clock) : common::Clock(common::now)),
      fs_(std::make_unique<vfs::LocalFileSystem>(*store_, clock_)) {}

std::string ContextManager::now_text() const { return common::format_local_iso(clock_()); }

// Returns a copy taken under the lock, so the caller never shares the session object with threads
// that change it.
std::optional<SessionContext> ContextManager::session(std::string_view agent_id) const {
  std::lock_guard guard(sessions_mutex_);
  const auto found = sessions_.find(agent_id);
  if (found == sessions_.end()) return std::nullopt;
  return *found->second;
}

Json ContextManager::session_start(std::string_view agent_id, bool auto_pull_context) {
  // started_at and last_activity each read the clock separately, so they may differ slightly.
  auto session = std::make_shared<SessionContext>(
      SessionContext{.agent_id = std::string(agent_id),
                     .session_id = common::uuid4(),
                     .started_at = now_text(),
                     .last_activity = now_text()});
  const std::string session_id = session->session_id;
  {
    std::lock_guard guard(sessions_mutex_);
    // Replaces any live session for the agent outright; the old one is dropped without a
    // checkpoint.
    sessions_.insert_or_assign(std::string(agent_id), session);
  }
  store_->_ensure_agent(agent_id);

  Json loaded = Json::array();
  if (auto_pull_context) {
    // Lists up to 10 memories, then keeps the first 5 as a Python-style [:5] slice: 8 listed keep
    // 5, 3 listed keep all 3.
    loaded = common::slice(
        store_->list_memories(agent_id, {.limit = SESSION_CONTEXT_LIST_LIMIT}), std::nullopt,
        static_cast<long long>(SESSION_CONTEXT_KEPT));
    // The session is already visible in sessions_, so other threads may read it; its working
    // memory is written under the lock.
    std::lock_guard guard(sessions_mutex_);
    session->working_memory = loaded;
  }
  store_->_log_activity(agent_id, "access", "session_start", "session", session_id, "system",
                        "system");

  Json result = Json::object();
  result["status"] = "OK";
  result["session_id"] = session_id;
  result["agent_id"] = agent_id;
  // Counts the entries loaded, which is 0 when auto_pull_context is off.
  result["context_loaded"] = loaded.size();
  result["message"] = "Session started for agent " + std::string(agent_id);
  return result;
}

Json ContextManager::session_end(std::string_view agent_id,
                                 std::string_view conversation_summary,
                                 const std::vector<std::string>& key_points) {
  // Copies the id under the lock and releases it before the store call, so the sessions lock is
  // never held during store I/O.
  std::optional<std::string> session_id;
  {
    std::lock_guard guard(sessions_mutex_);
    const auto found = sessions_.find(agent_id);
    if (found != sessions_.end()) session_id = found->second->session_id;
  }
  bool checkpoint_created = false;
  // A checkpoint needs both a live session and either a summary or at least one key point.
  if (session_id && (!conversation_summary.empty() || !key_points.empty())) {
    Json metadata = Json::object();
    metadata["key_points"] = key_points_list(key_points);
    metadata["session_id"] = *session_id;
    store_->create_checkpoint(
        agent_id, {.name = "Session_" + common::format_local(clock_(), "%Y%m%d_%H%M%S"),
                   .checkpoint_type = "session",
                   .description = std::string(conversation_summary),
                   .metadata = std::move(metadata)});
    checkpoint_created = true;
  }
  {
    // The lock was released in between, so the agent is looked up again, and whichever session is
    // registered at this point is erased.
    std::lock_guard guard(sessions_mutex_);
    const auto found = sessions_.find(agent_id);
    if (found != sessions_.end()) sessions_.erase(found);
  }

  Json result = Json::object();
  result["status"] = "OK";
  result["message"] = "Session ended for agent " + std::string(agent_id);
  result["checkpoint_created"] = checkpoint_created;
  return result;
}

Json ContextManager::conversation_checkpoint(std::string_view agent_id,
                                             std::string_view conversation_summary,
                                             const std::vector<std::string>& key_points) {
  Json metadata = Json::object();
  metadata["key_points"] = key_points_list(key_points);
  // Needs no live session; unlike session_end, the metadata carries no session_id.
  const std::string checkpoint_id = store_->create_checkpoint(
      agent_id, {.name = "Checkpoint_" + common::format_local(clock_(), "%H%M%S"),
                 .checkpoint_type = "session",
                 .description = std::string(conversation_summary),
                 .metadata = std::move(metadata)});
  Json result = Json::object();
  result["status"] = "OK";
  result["checkpoint_id"] = checkpoint_id;
  return result;
}

// --- The process-wide instance ---------------------------------------------------------------

namespace {

std::mutex olvette_mutex;
std::shared_ptr<ContextManager> olvette;

}  // namespace

std::shared_ptr<ContextManager> get_olvette(std::string_view root_path) {
  std::lock_guard guard(olvette_mutex);
  // Rebuilds when no instance exists yet or when a root is given; an empty root means
  // DEFAULT_ROOT_PATH.
  if (!olvette || !root_path.empty()) {
    // Assigned only once built: a root that cannot be opened keeps the previous instance.
    olvette = std::make_shared<ContextManager>(
        std::string(root_path.empty() ? std::string_view(DEFAULT_ROOT_PATH) : root_path));
  }
  return olvette;
}

std::shared_ptr<ContextManager> get_olvette(std::unique_ptr<LocalMemoryStore> store) {
  // Built outside the lock, so constructing the manager never blocks other callers; only the swap
  // is guarded.
  auto manager = std::make_shared<ContextManager>(std::move(store));
  std::lock_guard guard(olvette_mutex);
  olvette = manager;
  return olvette;
}

}  // namespace nurvex::conversation::context
