// Coding sessions of an agent and the token-savings report drawn from them.
#include <algorithm>
#include <string>
#include <utility>

#include "coding/store/coding_context_store.hpp"
#include "coding/store/read_back_form.hpp"
#include "coding/store/record_values.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"
#include "common/time.hpp"

namespace nurvex::coding::store {

namespace {

// Once this many sessions are held, the oldest ones are dropped from the front of the list.
constexpr std::size_t MAX_SESSIONS = 100;

// Every counter starts at the integer 0. started_at is the local time when this is called, and
// ended_at is left empty.
Json new_session(std::string_view session_id, std::string_view agent_id) {
  Json session = Json::object();
  session["session_id"] = std::string(session_id);
  session["agent_id"] = std::string(agent_id);
  session["files_stored"] = Json::array();
  session["files_retrieved"] = Json::array();
  session["tokens_stored"] = 0;
  session["tokens_retrieved"] = 0;
  session["cache_hits"] = 0;
  session["cache_misses"] = 0;
  session["started_at"] = common::now_local_iso();
  session["ended_at"] = "";
  return session;
}

// The member a recording changes; a session that lacks it (or holds another kind) is corrupt.
Json& session_member(Json& session, const char* key, bool list) {
  // Booleans are rejected as counters here, although the report's number_or_zero would count them
  // as 0 or 1.
  const Json* value = common::find_key(session, key);
  const bool usable = value != nullptr && (list ? value->is_array()
                                                : value->is_number() && !value->is_boolean());
  if (!usable) {
    throw CorruptFileError(std::string("stored session lacks a usable \"") + key + "\"");
  }
  return session[key];
}

void add_once(Json& list, const std::string& path) {
  // A linear search keeps each path once, in order of first use.
  if (std::find(list.begin(), list.end(), Json(path)) == list.end()) list.push_back(path);
}

// Through add_number, an integral counter stays integral when an integral amount is added.
void add_to(Json& counter, std::int64_t amount) { detail::add_number(counter, amount); }

}  // namespace

void CodingContextStore::record_session_activity(std::string_view agent_id,
                                                 std::string_view session_id,
                                                 std::string_view action,
                                                 std::string_view file_path,
                                                 std::int64_t tokens) {
  // The path is normalised so that the same file recorded under different spellings lands in one
  // list entry.
  const std::string path = common::normalize_path(file_path);
  // Made before the change, so that a batch replaying it writes the same session.
  const Json started = new_session(session_id, agent_id);
  using SessionsChange = common::HeldFiles<Json>::Change;
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  // The store lock and the write lock are both held across the change and the flush that follows.
  modify_agent_data_locked(
      agent_id, "coding_sessions",
      [started, id = std::string(session_id), action = std::string(action), path,
       tokens](Json& sessions) {
        auto it = std::find_if(sessions.begin(), sessions.end(), [&](const Json& session) {
          const Json* found = common::find_key(session, "session_id");
          return found != nullptr && found->is_string() && found->get<std::string>() == id;
        });
        // The first recording of an id appends the prepared session, even for an action other than
        // store, retrieve or miss, which changes no counter.
        if (it == sessions.end()) {
          sessions.push_back(started);
          it = sessions.end() - 1;
        }
        Json& session = *it;
        if (action == "store") {
          // Each member is checked before anything is changed, so a corrupt session throws before
          // any of its counters move.
          Json& stored = session_member(session, "tokens_stored", false);
          add_once(session_member(session, "files_stored", true), path);
          add_to(stored, tokens);
        } else if (action == "retrieve") {
          Json& retrieved = session_member(session, "tokens_retrieved", false);
          Json& hits = session_member(session, "cache_hits", false);
          add_once(session_member(session, "files_retrieved", true), path);
          add_to(retrieved, tokens);
          add_to(hits, 1);
        } else if (action == "miss") {
          add_to(session_member(session, "cache_misses", false), 1);
        }
        if (sessions.size() > MAX_SESSIONS) {
          sessions.erase(sessions.begin(), sessions.begin() + static_cast<std::ptrdiff_t>(
                                                                  sessions.size() - MAX_SESSIONS));
        }
        // Only this session changed: put it in the form a read of the file gives.
        return detail::make_read_back_form(session) ? SessionsChange::Exact
                                                    : SessionsChange::Inexact;
      });
  flush_if_due_locked();
}

// Both snapshots are taken under one lock, so the sessions and contexts come from the same moment.
Json CodingContextStore::get_token_savings_report(std::string_view agent_id) {
  common::MutexLock guard(lock_);
  const AgentDataSnapshot sessions_snapshot = load_agent_snapshot_locked(agent_id, "coding_sessions");
  const Json& sessions = *sessions_snapshot;
  const AgentDataSnapshot contexts_snapshot = load_agent_snapshot_locked(agent_id, "file_contexts");
  const Json& contexts = *contexts_snapshot;

  Json stored = 0, retrieved = 0, hits = 0, misses = 0, cache_tokens = 0;
  // Missing or null counters count as 0 through number_or_zero, while a counter of another kind
  // throws CorruptFileError.
  for (const Json& session : sessions) {
    detail::add_number(stored, detail::number_or_zero(session, "tokens_stored"));
    detail::add_number(retrieved, detail::number_or_zero(session, "tokens_retrieved"));
    detail::add_number(hits, detail::number_or_zero(session, "cache_hits"));
    detail::add_number(misses, detail::number_or_zero(session, "cache_misses"));
  }
  for (const Json& context : contexts) {
    detail::add_number(cache_tokens, detail::number_or_zero(context, "token_estimate"));
  }

  Json report = Json::object();
  report["total_tokens_stored"] = stored;
  report["total_tokens_retrieved_from_cache"] = retrieved;
  report["estimated_token_savings"] = retrieved;
  report["total_cache_hits"] = hits;
  report["total_cache_misses"] = misses;
  // For example, 3 hits and 1 miss give 75; with no hits and no misses the rate is the integer 0.
  report["hit_rate"] = detail::hit_rate(hits, misses);
  report["current_cache_token_value"] = cache_tokens;
  // This counts every stored file context of the agent, whether or not any session touched it.
  report["files_in_cache"] = contexts.size();
  report["sessions_tracked"] = sessions.size();
  return report;
}

}  // namespace nurvex::coding::store
