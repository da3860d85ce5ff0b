// lumbrel and pratchel run as processes, on the library as built and with parts of its module
// table taken out.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.hpp"

namespace nurvex::checks {
namespace {

using tests::support::ProgramResult;
using tests::support::ProgramRun;
using tests::support::run_program;

// The probe with the named modules or "module:name" entries taken out of the library's table.
ProgramResult run_without(const char* program, const std::string& removed) {
  ProgramRun run;
  if (!removed.empty()) {
    run.env["LD_PRELOAD"] = REGISTRY_FAULT_LIBRARY;
    run.env["NURVEX_TEST_REGISTRY_REMOVE"] = removed;
  }
  return run_program(program, run);
}

TEST(Lumbrel, ListsEveryModuleAndItsMessageNames) {
  const auto result = run_without(LUMBREL_PROGRAM, "");
  EXPECT_EQ(result.out,
            "mcp.server\n"
            "mcp.server.fastmcp\n"
            "mcp.types\n"
            "  Found JSONRPCMessage in mcp.types\n"
            "  Found SystemMessage in mcp.types\n"
            "  Found UserMessage in mcp.types\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
}

TEST(Lumbrel, ListsWhatTheLibraryHasWhenANameIsMissing) {
  const auto result = run_without(LUMBREL_PROGRAM, "mcp.types:SystemMessage,mcp.server");
  EXPECT_EQ(result.out,
            "mcp.types\n"
            "  Found JSONRPCMessage in mcp.types\n"
            "  Found UserMessage in mcp.types\n");
  EXPECT_EQ(result.exit_code, 0);
}

TEST(Lumbrel, EndsWithAnErrorAndPrintsNothingWhenTheLibraryCannotLoad) {
  struct Case {
    const char* removed;
    const char* error;
  };
  for (const Case& c : {Case{"mcp", "lumbrel: nurvex::mcp::ModuleNotFoundError: No module named 'mcp'\n"},
                        Case{"mcp.types", "lumbrel: nurvex::mcp::ModuleNotFoundError: No module named 'mcp.types'\n"}}) {
    SCOPED_TRACE(c.removed);
    const auto result = run_without(LUMBREL_PROGRAM, c.removed);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(result.exit_code, 1);
  }
}

TEST(Pratchel, SaysTheImportsSucceeded) {
  const auto result = run_without(PRATCHEL_PROGRAM, "");
  EXPECT_EQ(result.out, "Imports successful\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
}

TEST(Pratchel, NamesTheFirstMissingPieceAndFails) {
  struct Case {
    const char* removed;
    const char* line;
  };
  const Case cases[] = {
      {"mcp.server.fastmcp:FastMCP", "Import failed: cannot import name 'FastMCP' from 'mcp.server.fastmcp'\n"},
      // Context is missing: the message types are not looked at, so only the first is named.
      {"mcp.server.fastmcp:Context,mcp.types", "Import failed: cannot import name 'Context' from 'mcp.server.fastmcp'\n"},
      {"mcp.types:UserMessage", "Import failed: cannot import name 'UserMessage' from 'mcp.types'\n"},
      {"mcp.types:SystemMessage", "Import failed: cannot import name 'SystemMessage' from 'mcp.types'\n"},
      {"mcp.server.fastmcp", "Import failed: No module named 'mcp.server.fastmcp'\n"},
      {"mcp", "Import failed: No module named 'mcp'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.removed);
    const auto result = run_without(PRATCHEL_PROGRAM, c.removed);
    EXPECT_EQ(result.out, c.line);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 1);
  }
}

}  // namespace
}  // namespace nurvex::checks
