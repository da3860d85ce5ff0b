/*
 * Reads a call's arguments back out of the JSON that the schema has checked, and builds the schema
 * fragments those readers rely on. input_schema gathers the property objects under their names and
 * collects the required ones, and Arguments reads them by those same names. Every integer reader
 * goes through integer(), so a value outside long long is refused by the parameter's name with
 * INVALID_PARAMS instead of wrapping.
 */
#include "host/tool_table.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "mcp/types.hpp"

namespace nurvex::host {

// Expects the name to be present, which a required parameter or a schema default ensures;
// optional_text is the reader for names that may be absent.
std::string Arguments::text(const char* name) const { return values_.at(name).get<std::string>(); }

std::optional<std::string> Arguments::optional_text(const char* name) const {
  return values_.contains(name) ? std::optional(text(name)) : std::nullopt;
}

std::optional<std::vector<std::string>> Arguments::texts(const char* name) const {
  if (!values_.contains(name)) return std::nullopt;
  return values_.at(name).get<std::vector<std::string>>();
}

bool Arguments::flag(const char* name) const { return values_.at(name).get<bool>(); }

std::optional<bool> Arguments::optional_flag(const char* name) const {
  return values_.contains(name) ? std::optional(flag(name)) : std::nullopt;
}

namespace {

[[noreturn]] void out_of_range(const char* name) {
  throw mcp::types::McpError(mcp::types::INVALID_PARAMS,
                             std::string("'") + name + "' is out of range");
}

}  // namespace

// For example, 9223372036854775808 (2^63) is stored unsigned and exceeds 9223372036854775807, so
// it is refused; 9223372036854775807 itself passes.
long long Arguments::integer(const char* name) const {
  const Json& value = values_.at(name);
  // A whole number from 2^63 up parses as unsigned; read as long long it would wrap to a negative.
  if (value.is_number_unsigned() &&
      value.get<unsigned long long>() >
          static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
    out_of_range(name);
  }
  return value.get<long long>();
}

int Arguments::small_integer(const char* name) const {
  // Checked as a long long first, so 3000000000 is refused here instead of being cut down to an
  // int by the cast.
  const long long value = integer(name);
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    out_of_range(name);
  }
  return static_cast<int>(value);
}

long long Arguments::truncated(const char* name) const {
  const Json& value = values_.at(name);
  // Whole numbers skip the double, which cannot hold every long long exactly, and get integer()'s
  // checks.
  if (value.is_number_integer()) return integer(name);
  const double number = std::trunc(value.get<double>());
  // 9.2e18 lies just under 2^63 (about 9.223e18), so the cast cannot overflow; the negated test
  // also refuses NaN. For example, 1e19 and NaN both fail.
  if (!(std::fabs(number) < 9.2e18)) out_of_range(name);
  return static_cast<long long>(number);
}

std::optional<Json> Arguments::json(const char* name) const {
  return values_.contains(name) ? std::optional(values_.at(name)) : std::nullopt;
}

Json text(const char* description) { return Json{{"type", "string"}, {"description", description}}; }
Json text(const char* description, const char* fallback) {
  return Json{{"type", "string"}, {"description", description}, {"default", fallback}};
}
Json integer(const char* description, long long fallback) {
  return Json{{"type", "integer"}, {"description", description}, {"default", fallback}};
}
// Declares a JSON number, so a value such as 2.5 passes the schema; truncated() is the reader that
// accepts it.
Json whole_number(const char* description, long long fallback) {
  return Json{{"type", "number"}, {"description", description}, {"default", fallback}};
}
Json flag(const char* description, bool fallback) {
  return Json{{"type", "boolean"}, {"description", description}, {"default", fallback}};
}
Json flag_without_default(const char* description) {
  return Json{{"type", "boolean"}, {"description", description}};
}
Json text_list(const char* description) {
  return Json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}};
}

// The default id appears both in the description and as the schema default, so a client sees which
// agent an omitted id means.
Json agent_property(const std::string& whose_memory, const std::string& default_agent,
                    bool may_be_empty) {
  Json property{{"type", "string"},
                {"description", whose_memory + ". Leave it out to use this server's agent (\"" +
                                    default_agent + "\"); keep one id for one project."},
                {"default", default_agent}};
  // An empty id names no agent: under the coding root it would be the agents folder itself.
  if (!may_be_empty) property["minLength"] = 1;
  return property;
}

Json input_schema(const std::vector<Parameter>& parameters, const std::optional<Json>& agent) {
  Json properties = Json::object();
  // agent_id is set before the parameters, so a parameter with that name would replace it.
  if (agent) properties["agent_id"] = *agent;
  Json required = Json::array();
  for (const auto& parameter : parameters) {
    properties[parameter.name] = parameter.schema;
    if (parameter.required) required.push_back(parameter.name);
  }
  Json schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  schema["additionalProperties"] = false;
  return schema;
}

}  // namespace nurvex::host
