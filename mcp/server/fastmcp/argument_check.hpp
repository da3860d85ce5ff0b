#pragma once
// Tool arguments against the tool's input schema. The library understands the part of JSON
// Schema that tool schemas need: "type" (one name or a list), "properties", "required",
// "additionalProperties": false, "items", "enum", "minimum" and "maximum" (inclusive bounds on
// numbers), "minLength" (of texts, in characters) and "default"; other keywords (descriptions,
// titles) are carried to the client and not checked. As in JSON Schema, a number whose fraction
// is zero (5.0) is an integer.
#include <string>

#include "mcp/types.hpp"

namespace nurvex::mcp::server::fastmcp {

// Refuses a schema the library could not check arguments against: an input schema must be an
// object schema, and every "type" must name JSON types. Throws InvalidInputError.
void check_input_schema(const types::Json& schema);

// The arguments with each missing top-level argument that has a "default" filled in, after
// checking them against the schema; where only an integer fits, a whole number written as a
// float (5.0) is given as that integer. Throws McpError(INVALID_PARAMS) whose message names the
// tool and the first argument that does not fit.
types::Json check_arguments(const std::string& tool, const types::Json& schema,
                            const types::Json& arguments);

}  // namespace nurvex::mcp::server::fastmcp
