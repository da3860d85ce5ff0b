/*
 * Tests how a tool's arguments are checked against its input schema before the tool runs.
 * check_arguments either returns the arguments with the defaults of absent properties added, or
 * throws an McpError with code INVALID_PARAMS. That error's message names the tool and the
 * argument, by its path when the argument is nested. check_input_schema runs earlier: it uses
 * InvalidInputError to refuse a schema whose keywords the checker could not apply. Most cases
 * share one closed schema, and a few build their own to test open objects and minLength.
 */
#include "mcp/server/fastmcp/argument_check.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace nurvex::mcp::server::fastmcp {
namespace {

using types::Json;

// A closed object schema: only "query" is required, and top_k, trace and scope carry defaults.
// Because additionalProperties is false, any other key is an error. In "chunks", each item
// requires "content", which is not among its properties, so a missing one is reported by its full
// path.
const Json SCHEMA = Json::parse(R"({
  "type": "object",
  "properties": {
    "query": {"type": "string"},
    "top_k": {"type": "integer", "default": 5},
    "ratio": {"type": "number"},
    "file_paths": {"type": "array", "items": {"type": "string"}},
    "trace": {"type": "boolean", "default": false},
    "group_by": {"type": ["string", "null"]},
    "scope": {"type": "string", "enum": ["file", "stale", "all"], "default": "file"},
    "weight": {"type": ["number", "null"], "minimum": 0, "maximum": 1},
    "depth": {"type": "integer", "minimum": 1},
    "chunks": {"type": "array", "items": {"type": "object", "properties": {"name": {"type": "string"}},
                                          "required": ["content"]}}
  },
  "required": ["query"],
  "additionalProperties": false
})");

TEST(CheckArguments, FillsInDefaultsOfMissingArgumentsOnly) {
  // With only "query" given, exactly the three defaults are added. ratio, group_by and the others
  // have no default and stay absent.
  EXPECT_EQ(check_arguments("search", SCHEMA, Json{{"query", "q"}}),
            Json::parse(R"({"query": "q", "top_k": 5, "trace": false, "scope": "file"})"));
  // Only absent keys are filled: top_k 2 and an explicit null for group_by are kept. An integer
  // such as ratio 3 passes as a "number", and an empty file_paths array passes too.
  EXPECT_EQ(check_arguments("search", SCHEMA,
                            Json::parse(R"({"query": "q", "top_k": 2, "ratio": 3, "group_by": null,
                                            "file_paths": [], "chunks": [{"content": "x"}]})")),
            Json::parse(R"({"query": "q", "top_k": 2, "ratio": 3, "group_by": null, "file_paths": [],
                            "chunks": [{"content": "x"}], "trace": false, "scope": "file"})"));
}

TEST(CheckArguments, RejectionsNameTheToolAndTheArgument) {
  // Every rejection is this fixed prefix followed by one problem, and the problem names the
  // argument.
  const std::string prefix = "Invalid arguments for tool 'search': ";
  struct Case {
    const char* arguments;
    const char* problem;
  };
  // Each case breaks one rule and is otherwise valid, so the message is predictable. 2.5 is a
  // "number" and not an integer. weight 2 passes its type and fails on the maximum. 1e400
  // overflows a double and is shown as Infinity. NaN under an integer type is a type error, not a
  // finiteness one.
  const Case cases[] = {
      {R"({})", "missing required argument 'query'"},
      {R"({"query": 3})", "'query' must be a string, not an integer"},
      {R"({"query": "q", "top_k": "5"})", "'top_k' must be an integer, not a string"},
      {R"({"query": "q", "top_k": 2.5})", "'top_k' must be an integer, not a number"},
      {R"({"query": "q", "ratio": true})", "'ratio' must be a number, not a boolean"},
      {R"({"query": "q", "file_paths": "a.py"})", "'file_paths' must be an array, not a string"},
      {R"({"query": "q", "file_paths": ["a.py", 7]})", "'file_paths[1]' must be a string, not an integer"},
      {R"({"query": "q", "group_by": 1})", "'group_by' must be a string or null, not an integer"},
      {R"({"query": "q", "scope": "some"})", R"('scope' must be one of "file", "stale", "all")"},
      {R"({"query": "q", "weight": -0.5})", "'weight' must be at least 0, not -0.5"},
      {R"({"query": "q", "weight": 1.25})", "'weight' must be at most 1, not 1.25"},
      {R"({"query": "q", "weight": 2})", "'weight' must be at most 1, not 2"},
      {R"({"query": "q", "weight": "1"})", "'weight' must be a number or null, not a string"},
      {R"({"query": "q", "depth": 0})", "'depth' must be at least 1, not 0"},
      {R"({"query": "q", "depth": -9223372036854775808})",
       "'depth' must be at least 1, not -9223372036854775808"},
      {R"({"query": "q", "chunks": [{"name": "n"}]})", "missing required argument 'chunks[0].content'"},
      {R"({"query": "q", "chunks": [{"content": "c", "name": null}]})",
       "'chunks[0].name' must be a string, not null"},
      {R"({"query": "q", "filepath": "a.py"})", "unknown argument 'filepath'"},
      {R"([])", "the arguments must be a JSON object, not an array"},
      // What the server's reader takes beyond JSON, or reads as infinite.
      {R"({"query": "q", "weight": NaN})", "'weight' must be a finite number, not NaN"},
      {R"({"query": "q", "ratio": -Infinity})", "'ratio' must be a finite number, not -Infinity"},
      {R"({"query": "q", "ratio": 1e400})", "'ratio' must be a finite number, not Infinity"},
      {R"({"query": "q", "depth": NaN})", "'depth' must be an integer, not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    try {
      check_arguments("search", SCHEMA, common::parse_json(c.arguments));
      // Reached only when check_arguments returned instead of throwing.
      ADD_FAILURE() << "accepted";
    } catch (const types::McpError& error) {
      EXPECT_EQ(error.error().code, types::INVALID_PARAMS);
      // what() is compared whole, so any wording change in the checker shows up here.
      EXPECT_EQ(error.what(), prefix + c.problem);
    }
  }
}

// The bounds hold their own value, compare whole and fractional numbers alike and leave other
// types to "type".
TEST(CheckArguments, NumberBoundsAreInclusive) {
  // Edge values that must pass. 1.0 and -0.0 compare equal to the bounds 1 and 0. A null weight is
  // allowed by the type list and skips the bounds. The largest unsigned 64-bit value still
  // compares above depth's minimum of 1.
  for (const char* arguments : {
           R"({"query": "q", "weight": 0})",
           R"({"query": "q", "weight": 1})",
           R"({"query": "q", "weight": 1.0})",
           R"({"query": "q", "weight": 0.5})",
           R"({"query": "q", "weight": -0.0})",
           R"({"query": "q", "weight": null})",
           R"({"query": "q", "depth": 1})",
           R"({"query": "q", "depth": 18446744073709551615})",
       }) {
    SCOPED_TRACE(arguments);
    EXPECT_NO_THROW(check_arguments("search", SCHEMA, Json::parse(arguments)));
  }
}

TEST(CheckArguments, ObjectsWithoutClosedPropertiesKeepUnknownKeys) {
  // Without "additionalProperties": false, keys outside "properties" pass through untouched. With
  // no defaults to add, the arguments come back as given.
  const Json open = Json::parse(R"({"type": "object", "properties": {"a": {"type": "integer"}}})");
  const Json extra = Json::parse(R"({"b": "x"})");
  EXPECT_EQ(check_arguments("t", open, extra), extra);
}

// "minLength" counts characters, not bytes, and leaves other types to "type".
TEST(CheckArguments, TextsHoldAtLeastMinLengthCharacters) {
  // "text" allows null, and minLength does not apply to null. A minLength of 1 is worded "must not
  // be empty" rather than as a count.
  const Json schema = Json::parse(R"({"type": "object", "properties": {
      "text": {"type": ["string", "null"], "minLength": 1},
      "code": {"type": "string", "minLength": 3}}})");
  for (const char* arguments :
       {R"({"text": "x"})", R"({"text": null})", R"({"code": "abc"})", R"({"code": "äöü"})"}) {
    SCOPED_TRACE(arguments);
    EXPECT_NO_THROW(check_arguments("t", schema, Json::parse(arguments)));
  }
  const std::pair<const char*, const char*> refused[] = {
      {R"({"text": ""})", "'text' must not be empty"},
      {R"({"code": "äö"})", "'code' must hold at least 3 characters, not 2"},
  };
  for (const auto& [arguments, problem] : refused) {
    SCOPED_TRACE(arguments);
    try {
      check_arguments("t", schema, Json::parse(arguments));
      ADD_FAILURE() << "accepted";
    } catch (const types::McpError& error) {
      EXPECT_EQ(error.what(), std::string("Invalid arguments for tool 't': ") + problem);
    }
  }
  // A minLength that is a string, a negative number or a fraction makes the schema itself
  // unusable, so it fails at check_input_schema.
  for (const char* unusable : {R"("1")", "-1", "1.5"}) {
    SCOPED_TRACE(unusable);
    const Json unusable_schema = Json::parse(
        std::string(R"({"type": "object", "properties": {"a": {"minLength": )") + unusable + "}}}");
    EXPECT_THROW(check_input_schema(unusable_schema), InvalidInputError);
  }
}

TEST(CheckInputSchema, RefusesSchemasItCannotCheckAgainst) {
  EXPECT_NO_THROW(check_input_schema(SCHEMA));
  // Each schema is refused. The cases are: no "type": "object" at the top, an array type, an
  // unknown or empty type, non-object properties, a non-array required or enum, non-numeric
  // bounds, and an unknown type under items.
  for (const char* schema : {
           R"({"properties": {}})",
           R"({"type": "array"})",
           R"({"type": "object", "properties": {"a": {"type": "text"}}})",
           R"({"type": "object", "properties": {"a": {"type": []}}})",
           R"({"type": "object", "properties": []})",
           R"({"type": "object", "required": "a"})",
           R"({"type": "object", "properties": {"a": {"enum": "x"}}})",
           R"({"type": "object", "properties": {"a": {"minimum": "0"}}})",
           R"({"type": "object", "properties": {"a": {"maximum": null}}})",
           R"({"type": "object", "properties": {"a": {"type": "array", "items": {"type": "list"}}}})",
       }) {
    SCOPED_TRACE(schema);
    EXPECT_THROW(check_input_schema(Json::parse(schema)), InvalidInputError);
  }
}

}  // namespace
}  // namespace nurvex::mcp::server::fastmcp
