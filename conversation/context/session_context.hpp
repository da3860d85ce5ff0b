#pragma once
// The live session of one agent: kept in memory by the context manager, never stored.
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/time.hpp"

namespace nurvex::conversation::context {

using common::Json;

// How many queries a session keeps, and how many its dictionary shows.
inline constexpr std::size_t SESSION_QUERIES_KEPT = 10;
inline constexpr std::size_t SESSION_QUERIES_SHOWN = 5;

struct SessionContext {
  std::string agent_id{};
  std::string session_id{};
  std::string started_at = common::now_local_iso();
  std::string last_activity = common::now_local_iso();
  Json working_memory = Json::array();  // memory records
  std::vector<std::string> recent_queries{};  // oldest first
  std::string conversation_summary{};
  std::vector<std::string> key_points{};

  // {"agent_id", "session_id", "started_at", "last_activity", "working_memory_count",
  //  "recent_queries" (the last five, oldest first), "conversation_summary", "key_points"}.
  Json to_dict() const;
};

}  // namespace nurvex::conversation::context
