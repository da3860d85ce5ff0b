#pragma once
// The conversation context manager: what the host calls to keep an agent's conversation
// memory. It owns one conversation memory store on a data root and one folder view over that
// store, and keeps each agent's live session (at most one) in memory only.
//
// Results are dictionaries with fixed key orders whose first key is "status": "OK" (except
// should_remember, which has none, and the pass-throughs, which give the callee's answer
// unchanged); a missing virtual file is {"status": "ERROR", "error": "File not found"}.
// Errors of the store reach the caller.
//
// Thread safety: the live sessions are guarded by one lock per instance, so the host may call
// from several threads; the store guards itself. Optional texts (a focus topic, filters, an
// agent id to search for) treat "" as not given.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "conversation/context/session_context.hpp"
#include "conversation/vfs/local_file_system.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"

namespace nurvex::conversation::context {

using memory_store::LocalMemoryStore;

inline constexpr const char* DEFAULT_ROOT_PATH = memory_store::DEFAULT_ROOT_PATH;

// Store calls of the operations.
inline constexpr int SESSION_CONTEXT_LIST_LIMIT = 10;  // listed at a session start
inline constexpr std::size_t SESSION_CONTEXT_KEPT = 5;  // of those, kept as working memory
inline constexpr int CONTEXT_ANSWER_TOP_K = 10;
inline constexpr int SUMMARY_LIST_LIMIT = 100;
inline constexpr int KNOWLEDGE_LIST_LIMIT = 50;
inline constexpr std::size_t SUMMARY_SAMPLES_PER_TOPIC = 3;
inline constexpr std::size_t RECENT_CONTEXT_COUNT = 5;
// Texts are cut to this many characters in sources, samples and recent context.
inline constexpr std::size_t SHORT_TEXT_LENGTH = 100;

class ContextManager {
 public:
  // A memory store on root_path (relative to the working directory) and a folder view over it.
  explicit ContextManager(std::string root_path = DEFAULT_ROOT_PATH);
  // Over a given store (a test double, a store with vectors), with the clock that times
  // sessions and names checkpoints.
  explicit ContextManager(std::unique_ptr<LocalMemoryStore> store,
                          common::Clock clock = common::now);

  ContextManager(const ContextManager&) = delete;
  ContextManager& operator=(const ContextManager&) = delete;

  LocalMemoryStore& store() const { return *store_; }
  vfs::LocalFileSystem& fs() const { return *fs_; }
  // A copy of the agent's live session; none without one.
  std::optional<SessionContext> session(std::string_view agent_id) const;

  // --- Sessions ---------------------------------------------------------------------------
  // Starts a new session (replacing a live one without a checkpoint), registers the agent,
  // loads up to five recent memories as working memory, and records the start as activity.
  // {"status", "session_id", "agent_id", "context_loaded", "message"}.
  Json session_start(std::string_view agent_id, bool auto_pull_context = true);
  // Ends the live session; with a summary or key points it is kept as a checkpoint
  // "Session_" + %Y%m%d_%H%M%S. {"status", "message", "checkpoint_created"}.
  Json session_end(std::string_view agent_id, std::string_view conversation_summary = "",
                   const std::vector<std::string>& key_points = {});
  // A checkpoint "Checkpoint_" + %H%M%S, with or without a live session.
  // {"status", "checkpoint_id"}.
  Json conversation_checkpoint(std::string_view agent_id, std::string_view conversation_summary,
                               const std::vector<std::string>& key_points = {});

  // --- Memories ---------------------------------------------------------------------------
  // Stores each map of the list as one memory (its "lossless_restatement" as content too), all
  // of them in one store call (one transaction: all or none). {"status", "entry_ids", "count"}.
  Json add_memory(std::string_view agent_id, const Json& memories);
  // The store's hits; the query is noted in a live session. enable_reflection has no effect.
  // {"status", "results", "count", "query"}.
  Json search_memory(std::string_view agent_id, std::string_view query, int top_k = 5,
                     bool enable_reflection = false);
  // The texts of up to ten hits and a short source entry per hit.
  // {"status", "context", "sources", "source_count"}.
  Json get_context_answer(std::string_view agent_id, std::string_view question);
  // One page, the slice [offset, offset + limit), of the newest 2 x limit + offset memories
  // after the topic and person filters (case-insensitive substrings); of all of them when the
  // offset or the limit is negative, since such a bound counts back from the end (a negative
  // offset before the limit is added: -1 starts at the last memory).
  // {"status", "memories", "total", "offset", "limit"}.
  Json list_memories(std::string_view agent_id, std::int64_t limit = 50,
                     std::int64_t offset = 0, std::string_view filter_topic = "",
                     std::string_view filter_person = "");

  // --- Reports ----------------------------------------------------------------------------
  // Memories grouped by topic as "**topic**: n memories" lines, with up to three sample lines
  // per topic at the lengths "medium" and "detailed". {"status", "summary", "topics",
  // "total_memories"}.
  Json memory_summary(std::string_view agent_id, std::string_view focus_topic = "",
                      std::string_view summary_length = "medium");
  // {"status", "suggestions", "stats"}.
  Json get_memory_hints(std::string_view agent_id);
  // {"status", "total_memories", "known_persons", "topics", "recent_context"}.
  Json what_do_i_know(std::string_view agent_id);

  // --- Phrase rules -----------------------------------------------------------------------
  // Stores the facts the fact rules find in the message. {"status", "extracted_facts",
  // "facts", "stored"}.
  Json auto_remember(std::string_view agent_id, std::string_view user_message);
  // {"should_remember", "recommendations", "confidence"}.
  static Json should_remember(std::string_view message);
  // {"status", "reminders", "check_memory", "user_message_length"}.
  static Json pre_response_check(std::string_view user_message,
                                 std::string_view intended_response_topic);
  // Warns of a question, and of related memories when an agent is named.
  // {"status", "warnings", "has_issues"}.
  Json am_i_missing_something(std::string_view about_to_say, std::string_view agent_id = "");

  // --- Pass-throughs ----------------------------------------------------------------------
  Json get_agent_stats(std::string_view agent_id);
  // {"status", "path", "nodes", "count"}.
  Json list_dir(std::string_view agent_id, std::string_view path = "");
  // {"status", "path", "content", "metadata", "type"}, or the "File not found" error.
  Json read_file(std::string_view agent_id, std::string_view path);
  Json get_folder_stats(std::string_view agent_id);
  Json export_memories(std::string_view agent_id);
  Json import_memories(std::string_view agent_id, const Json& export_data,
                       std::string_view merge_mode = "append");

 private:
  std::string now_text() const;

  std::unique_ptr<LocalMemoryStore> store_;
  common::Clock clock_;
  std::unique_ptr<vfs::LocalFileSystem> fs_;
  mutable std::mutex sessions_mutex_;
  std::map<std::string, std::shared_ptr<SessionContext>, std::less<>> sessions_;
};

// The process-wide context manager: built on first use on DEFAULT_ROOT_PATH, and built anew on
// every call with a non-empty root (dropping the previous one and its live sessions). Callers
// holding the previous instance keep it alive until they let go of it.
std::shared_ptr<ContextManager> get_olvette(std::string_view root_path = "");
// The same, built anew over the given store (one with vectors, say) instead of one on a root.
std::shared_ptr<ContextManager> get_olvette(std::unique_ptr<LocalMemoryStore> store);

}  // namespace nurvex::conversation::context
