#pragma once
// What the tool tables of `nurvex serve` share: the checked arguments of one call, a tool's
// parameters with their JSON Schemas, and the input schema built from them, with the optional
// agent_id that defaults to the server's agent.
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace nurvex::host {

using common::Json;

// The checked arguments of one call: the schema has fixed their types and filled in defaults,
// so a missing optional argument stands for "none".
class Arguments {
 public:
  explicit Arguments(const Json& values) : values_(values) {}

  std::string agent() const { return text("agent_id"); }
  std::string text(const char* name) const;
  std::optional<std::string> optional_text(const char* name) const;
  std::optional<std::vector<std::string>> texts(const char* name) const;
  bool flag(const char* name) const;
  std::optional<bool> optional_flag(const char* name) const;
  // A whole number; one beyond the range of long long (or of int) is refused by name, not wrapped.
  long long integer(const char* name) const;
  int small_integer(const char* name) const;
  // A number taken as an integer by truncation toward zero (2.9 gives 2, -0.5 gives 0).
  long long truncated(const char* name) const;
  std::optional<Json> json(const char* name) const;

 private:
  const Json& values_;
};

struct Parameter {
  const char* name;
  Json schema;
  bool required = false;
};

Json text(const char* description);
Json text(const char* description, const char* fallback);
Json integer(const char* description, long long fallback);
Json whole_number(const char* description, long long fallback);
Json flag(const char* description, bool fallback);
// A flag whose absence the operation reads as "not said".
Json flag_without_default(const char* description);
Json text_list(const char* description);

// The agent_id property: optional, defaulting to the server's agent; not empty unless the tool
// gives "" a meaning of its own.
Json agent_property(const std::string& whose_memory, const std::string& default_agent,
                    bool may_be_empty = false);

// An object schema of the parameters (agent_id first when given) that refuses other arguments.
Json input_schema(const std::vector<Parameter>& parameters, const std::optional<Json>& agent);

}  // namespace nurvex::host
