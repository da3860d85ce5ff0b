/*
 * Builds the dictionary view of a session. Working memory appears only as a count, and only the
 * newest SESSION_QUERIES_SHOWN queries are listed.
 */
#include "conversation/context/session_context.hpp"

namespace nurvex::conversation::context {

Json SessionContext::to_dict() const {
  // With 3 queries kept, all 3 are shown. With 10 kept, the last 5 are shown, oldest first.
  const std::size_t shown = std::min(recent_queries.size(), SESSION_QUERIES_SHOWN);
  Json dict = Json::object();
  dict["agent_id"] = agent_id;
  dict["session_id"] = session_id;
  dict["started_at"] = started_at;
  dict["last_activity"] = last_activity;
  dict["working_memory_count"] = working_memory.size();
  dict["recent_queries"] = std::vector<std::string>(recent_queries.end() - static_cast<std::ptrdiff_t>(shown),
                                                    recent_queries.end());
  dict["conversation_summary"] = conversation_summary;
  dict["key_points"] = key_points;
  return dict;
}

}  // namespace nurvex::conversation::context
