#pragma once
// The instruction texts that tell AI coding clients to use nurvex's coding tools, and the table
// of clients: which project file receives which text, and how it is written there.
#include <array>
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nurvex::rules {

// The five texts, each ending with exactly one line break.
extern const std::string_view CURSOR_RULES;
extern const std::string_view CLAUDE_RULES;
extern const std::string_view GEMINI_RULES;
extern const std::string_view WINDSURF_RULES;
extern const std::string_view COPILOT_RULES;

// "create": the file is the client's own rule file and holds only the text;
// "append": the text is added to a file the project may already have.
enum class WriteMode { create, append };
std::string_view mode_name(WriteMode mode);

// One client's row.
struct ClientRule {
  std::string_view path;  // relative to the project root, "/"-separated
  std::string_view content;
  WriteMode mode;
  std::string_view description;

  // {"path", "content", "mode", "description"} in that order.
  nlohmann::ordered_json to_dict() const;
};

struct ClientEntry {
  std::string_view client;
  ClientRule rule;
};

inline constexpr std::size_t CLIENT_COUNT = 5;

// Client id -> row, in the order cursor, claude, gemini, copilot, windsurf.
extern const std::array<ClientEntry, CLIENT_COUNT> CLIENT_RULES;

// The client ids of CLIENT_RULES in its order.
extern const std::array<std::string_view, CLIENT_COUNT> SUPPORTED_CLIENTS;

// The row of a client id, or nullptr when the id is not one of SUPPORTED_CLIENTS.
const ClientRule* find_client_rule(std::string_view client);

}  // namespace nurvex::rules
