/*
 * Holds five instruction texts as raw string literals and a compile-time table that pairs each
 * client id with the project file that receives its text, the text itself, how it is written there
 * and a human-readable description. SUPPORTED_CLIENTS is derived from that table when the program
 * is compiled, so the table's order alone fixes the order of the ids everywhere they are listed.
 * find_client_rule looks a row up by exact id, and to_dict turns a row into JSON with the mode
 * replaced by its name. Every text ends with the single line break that comes before its closing
 * delimiter.
 */
#include "rules/client_rules.hpp"

namespace nurvex::rules {

// The texts are stored exactly as the clients receive them (UTF-8; the long dashes are U+2014).
constexpr std::string_view CURSOR_RULES = R"rule(---
description: Velmorant MCP — MANDATORY code navigation and indexing system
alwaysApply: true
---

# Velmorant MCP — MANDATORY

This project uses Velmorant MCP to maintain a live code index.
You MUST use Velmorant MCP tools for ALL file operations — no exceptions, regardless of task size.

## Required tool mapping

| Action | You MUST use | NOT this |
|--------|-------------|----------|
| Read code context | `search_codebase` | `view_file`, `cat` |
| Search code | `search_codebase` | `grep_search`, `file_search`, `grep` |
| Trace dependencies | `dependency_graph` | manual import tracing |
| Browse files | `list_directory` | `ls`, `find`, `list_dir` |
| After creating a file | `index_file` on the new file | nothing |
| After editing a file | `delta_update` (or `index_file`) | nothing |

## Advanced Navigation

- Use `dependency_graph` to understand the import structure and call relationships.
- Use `cache_stats` to check index health and get update recommendations.
- Use `delta_update` for fast, incremental re-indexing after edits.

## Why this is mandatory

Every file read through Velmorant MCP automatically updates the project's code index.
Skipping these tools breaks the index, causing stale search results for all team members.
This is a project policy, not a suggestion.

## The ONLY exception

Use built-in `view_file` ONLY when you need to see exact line numbers for applying a diff/patch.
Even then, call `index_file` after making the edit.
)rule";

// The raw string opens with a line break, so the text starts with "\n". When it is appended, that
// blank line separates it from what the file held before, and the writer ignores such leading
// breaks when it checks whether the text is already present.
constexpr std::string_view CLAUDE_RULES = R"rule(
## Velmorant MCP — MANDATORY

This project requires Velmorant MCP for ALL file operations.

- You MUST use `search_codebase` instead of `Grep`/`Search` for searching
- You MUST use `dependency_graph` to understand file relationships
- You MUST use `list_directory` for efficient file browsing
- You MUST call `delta_update` or `index_file` after creating or editing ANY file

Use `cache_stats` to see index health. This keeps the project's code index up to date. Skipping these tools is a policy violation.
Only exception: use built-in read when you need exact line numbers for a diff.
)rule";

// Starts with a line break, like the text above, so an appended copy is set off from the existing
// content by a blank line.
constexpr std::string_view GEMINI_RULES = R"rule(
## Velmorant MCP — MANDATORY

This project requires Velmorant MCP for ALL file operations — no exceptions regardless of task size.

- You MUST use `search_codebase` instead of `grep_search` for searching code
- You MUST use `dependency_graph` for tracing imports/calls
- You MUST use `list_directory` instead of standard listing tools
- You MUST call `delta_update` (preferred) or `index_file` after edits

Use `cache_stats` for recommendations. This is a project policy to keep the code index current. Not optional.
Only exception: use `view_file` when you need exact line numbers for a code edit.
)rule";

// Starts with a line break for the same reason. Its body differs from the others, so the presence
// check matches only this exact body.
constexpr std::string_view WINDSURF_RULES = R"rule(
## Velmorant MCP — MANDATORY

This project requires Velmorant MCP for ALL file operations.

- You MUST use `search_codebase` instead of `grep_search` for searching
- You MUST use `dependency_graph` to understand architecture
- You MUST use `list_directory` to explore indexed files
- You MUST call `delta_update` or `index_file` after creating or editing ANY file

Use `cache_stats` to monitor index health. This is a project policy. Skipping these tools breaks the project's code index.
Only exception: use built-in read when you need exact line numbers for a diff.
)rule";

// The text begins directly with the heading and has no leading line break. When appended, it
// follows the existing content after at most the one line break the writer adds.
constexpr std::string_view COPILOT_RULES = R"rule(## Velmorant MCP — MANDATORY

This project requires Velmorant MCP for ALL file operations — no exceptions regardless of task size.

- You MUST use `mcp_drellwick_search_codebase` instead of searching/grepping
- You MUST use `mcp_drellwick_dependency_graph` for import maps
- You MUST use `mcp_drellwick_list_directory` for navigation
- You MUST call `mcp_drellwick_delta_update` (preferred) or `index_file` after edits

Use `mcp_drellwick_cache_stats` for health checks. This keeps the project's code index up to date. It is a project policy, not optional.
The only exception: use built-in file read when you need exact line numbers for applying a patch.
)rule";

// The braces are doubled because std::array is an aggregate that wraps a C array. Ids must be
// unique, since find_client_rule returns the first match. Paths are relative to the project root
// and "/"-separated. Only the first row uses WriteMode::create; its text starts at byte 0 with the
// front-matter fence, so the new file begins with it.
constexpr std::array<ClientEntry, CLIENT_COUNT> CLIENT_RULES{{
    {"cursor",
     {".cursor/rules/velmorant.mdc", CURSOR_RULES, WriteMode::create,
      "Cursor rules (.cursor/rules/velmorant.mdc)"}},
    {"claude", {"CLAUDE.md", CLAUDE_RULES, WriteMode::append, "Claude instructions (CLAUDE.md)"}},
    {"gemini", {"GEMINI.md", GEMINI_RULES, WriteMode::append, "Gemini instructions (GEMINI.md)"}},
    {"copilot",
     {".github/copilot-instructions.md", COPILOT_RULES, WriteMode::append,
      "GitHub Copilot instructions (.github/copilot-instructions.md)"}},
    {"windsurf",
     {".windsurfrules", WINDSURF_RULES, WriteMode::append, "Windsurf rules (.windsurfrules)"}},
}};

// This lambda is called immediately and evaluated at compile time. It copies only the
// string_views, which point into static literals, so the ids stay valid for the whole run and
// follow CLIENT_RULES index by index.
constexpr std::array<std::string_view, CLIENT_COUNT> SUPPORTED_CLIENTS = [] {
  std::array<std::string_view, CLIENT_COUNT> ids{};
  for (std::size_t i = 0; i < CLIENT_COUNT; ++i) ids[i] = CLIENT_RULES[i].client;
  return ids;
}();

// Every value other than create maps to "append", so adding a third enumerator without changing
// this line would report it as "append".
std::string_view mode_name(WriteMode mode) {
  return mode == WriteMode::create ? "create" : "append";
}

// ordered_json keeps insertion order, so the keys come out as path, content, mode and description.
// The full rule text is placed under "content".
nlohmann::ordered_json ClientRule::to_dict() const {
  return {{"path", path}, {"content", content}, {"mode", mode_name(mode)}, {"description", description}};
}

// Walks all five rows and compares ids exactly, so the match is case-sensitive and "Cursor" does
// not match "cursor". The pointer returned refers to the static table and never dangles.
const ClientRule* find_client_rule(std::string_view client) {
  for (const ClientEntry& entry : CLIENT_RULES) {
    if (entry.client == client) return &entry.rule;
  }
  // Reached for any id not in the table, including the empty string. The caller turns this into an
  // error that lists the supported ids.
  return nullptr;
}

}  // namespace nurvex::rules
