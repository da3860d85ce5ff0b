// fennick run as a process in a scratch working directory, against a word-counting embedding
// service on 127.0.0.1, against a port that refuses connections, and with its data root blocked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/checks/refused_port.hpp"
#include "tests/nurvex/word_embedding_service.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::checks {
namespace {

namespace fs = std::filesystem;
using tests::support::ProgramResult;
using tests::support::ProgramRun;
using tests::support::run_program;
using tests::support::TempDir;

// The 60-character banner line printed above and below each heading. The banners written out in
// HEALTHY_RUN have the same width.
const std::string RULE(60, '=');
// The prompt has no trailing line break: the program prints it and then waits. Output that ends
// exactly with PROMPT therefore means nothing was printed after the answer was read.
const std::string PROMPT = "Clean up test data? (y/n): ";
// The check mark is a multibyte UTF-8 sequence. The string searches compare bytes, so the prefix
// matches as long as the program prints the same encoding.
const std::string ADDED_PREFIX = "  ✓ Added: ";

// The output with the random part of each memory id ("  ✓ Added: 0123abcd... - ") masked;
// an id that is not 8 hex digits stays as it is and so fails the comparison.
std::string with_ids_masked(std::string out) {
  // Each search starts at at + 1, just past the start of the previous match. The replacement
  // shortens the string, but the shortening happens after that position, so no match is skipped.
  for (auto at = out.find(ADDED_PREFIX); at != std::string::npos;
       at = out.find(ADDED_PREFIX, at + 1)) {
    const auto id = at + ADDED_PREFIX.size();
    // For example, in "  ✓ Added: 0123abcd... - x" the first non-hex character after the prefix is
    // '.', at id + 8, so the id is masked. A 7-digit id, a 9-digit id, an uppercase digit, or hex
    // digits running to the end of the string give another position, and the id is left as it is.
    if (out.find_first_not_of("0123456789abcdef", id) == id + 8) out.replace(id, 8, "<id>");
  }
  return out;
}

// Each test gets a fresh scratch directory and its own embedding service, so data and requests
// never carry over between tests.
class Fennick : public ::testing::Test {
 protected:
  // Sends the answer as standard input, runs the program in the scratch directory, and passes the
  // embedding service's address through the environment.
  ProgramResult run(const std::string& answer, const std::string& service_url) {
    ProgramRun run;
    run.working_dir = work_.path();
    run.input = answer;
    run.env["REMOTE_EMBEDDING_URL"] = service_url;
    return run_program(FENNICK_PROGRAM, run);
  }
  ProgramResult run(const std::string& answer) { return run(answer, service_.url()); }

  // Matches the relative root the program prints as "./.nurvex_test_data", resolved against the
  // scratch working directory.
  fs::path data_root() const { return work_.path() / ".nurvex_test_data"; }

  TempDir work_{"fennick"};
  tests::nurvex_support::WordEmbeddingService service_;
};

// The raw string opens with a line break, just as the program's output starts with an empty line.
// The text ends at the prompt because answering n prints nothing more. The scores and the
// dimension 64 come from the word-counting service, so changing that service changes this text.
const std::string HEALTHY_RUN = R"(
============================================================
  Nurvex Local - Vector Storage Engine Tests
============================================================

============================================================
Test 1: Memory Store with Vector Search
============================================================
✓ Memory store created
  Root path: ./.nurvex_test_data
  Vectors enabled: True

  Adding 5 test memories...
  ✓ Added: <id>... - personal information
  ✓ Added: <id>... - technical preferences
  ✓ Added: <id>... - personal preferences
  ✓ Added: <id>... - employment
  ✓ Added: <id>... - UI preferences

============================================================
Test 2: Keyword Search
============================================================

  Query: 'Python programming'
    1. [3.502] Maya expressed that she enjoys programming in Pyth...

  Query: 'What is Maya's favorite color?'
    1. [3.705] Maya mentioned that her favorite color is blue...
    2. [0.354] The user introduced themselves as Maya...
    3. [0.000] Maya expressed that she enjoys programming in Pyth...

  Query: 'dark mode preferences'
    1. [3.421] Maya prefers using dark mode theme in applications...
    2. [0.000] Maya expressed that she enjoys programming in Pyth...
    3. [0.000] Maya mentioned that her favorite color is blue...

  Query: 'Where does Maya work?'
    1. [1.079] Maya works as a software engineer at TechCorp comp...
    2. [0.000] The user introduced themselves as Maya...
    3. [0.000] Maya expressed that she enjoys programming in Pyth...

============================================================
Test 3: Hybrid Search (Semantic + Keyword)
============================================================

  Query: 'user's programming language preference'
    1. [H:0.534 S:0.224 K:1.000] Maya expressed that she enjoys programming in Pyth...
    2. [H:0.159 S:0.142 K:0.185] Maya mentioned that her favorite color is blue...
    3. [H:0.158 S:0.129 K:0.202] The user introduced themselves as Maya...

  Query: 'personal details about the user'
    1. [H:0.710 S:0.517 K:1.000] The user introduced themselves as Maya...
    2. [H:0.450 S:0.142 K:0.914] Maya mentioned that her favorite color is blue...
    3. [H:0.090 S:0.149 K:0.000] Maya works as a software engineer at TechCorp comp...

  Query: 'what theme does the user like'
    1. [H:0.531 S:0.218 K:1.000] Maya prefers using dark mode theme in applications...
    2. [H:0.283 S:0.472 K:0.000] The user introduced themselves as Maya...
    3. [H:0.082 S:0.136 K:0.000] Maya works as a software engineer at TechCorp comp...

  Query: 'employment information'
    1. [H:0.515 S:0.236 K:0.934] Maya works as a software engineer at TechCorp comp...
    2. [H:0.400 S:0.001 K:1.000] The user introduced themselves as Maya...
    3. [H:0.212 S:0.354 K:0.000] Maya expressed that she enjoys programming in Pyth...

============================================================
Test 4: Vector Statistics
============================================================
  Vector stats: {'enabled': True, 'agent_id': 'test-vector-agent', 'total_memories': 5, 'embedded_memories': 5, 'dimension': 64}

============================================================
  All tests completed!
============================================================

[Note: Test data is in .nurvex_test_data/]
Clean up test data? (y/n): )";

TEST_F(Fennick, HealthyRunPrintsEveryStepAndSucceeds) {
  const auto result = run("n\n");
  EXPECT_EQ(with_ids_masked(result.out), HEALTHY_RUN);
  EXPECT_EQ(result.exit_code, 0);
  // A traceback on standard error would mean an error was reported even though the exit code is 0.
  EXPECT_EQ(result.err.find("Traceback"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(data_root() / "memory_store.db"));  // answered n
}

// Surrounding whitespace is trimmed and the case is ignored, but only the single letter counts:
// "yes" keeps the data, and so does an empty line.
TEST_F(Fennick, OnlyAYesAnswerRemovesTheDataRoot) {
  struct Case {
    const char* answer;
    bool removed;
  };
  for (const Case& c : {Case{"y\n", true}, Case{"Y\n", true}, Case{"  y \t\n", true},
                        Case{"yes\n", false}, Case{"n\n", false}, Case{"\n", false}}) {
    SCOPED_TRACE(c.answer);
    const auto result = run(c.answer);
    // After a yes, a line break and the confirmation follow the prompt; otherwise the output stops
    // at the prompt.
    EXPECT_TRUE(result.out.ends_with(c.removed ? PROMPT + "\n✓ Test data cleaned up\n" : PROMPT));
    EXPECT_EQ(fs::exists(data_root()), !c.removed);
    EXPECT_EQ(result.exit_code, 0);
    // Clears the root so that the next case starts without the data of this one; otherwise the
    // data of each run would add up.
    fs::remove_all(data_root());
  }
}

// The store writes through the link into the folder it points to, and a yes removes only the link.
TEST_F(Fennick, AYesOnALinkedDataRootRemovesTheLinkAndSaysWhereTheDataStays) {
  const fs::path elsewhere = work_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, data_root());
  const auto result = run("y\n");
  EXPECT_TRUE(result.out.ends_with(
      PROMPT + "\n✓ Removed the link ./.nurvex_test_data; the test data stays in " +
      elsewhere.string() + "\n"))
      << result.out;
  // symlink_status examines the link itself; fs::exists on the path would follow the link to the
  // folder it names.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_root())));
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "memory_store.db"));
  EXPECT_EQ(result.exit_code, 0);
}

// The answer is y, yet nothing follows the prompt, because no data root was ever created.
TEST_F(Fennick, AYesPrintsNothingMoreWhenThereIsNoDataRoot) {
  // Nothing can be created under /proc, so the store fails before a data root exists.
  ProgramRun in_proc;
  in_proc.working_dir = "/proc";
  in_proc.input = "y\n";
  in_proc.env["REMOTE_EMBEDDING_URL"] = service_.url();
  const auto result = run_program(FENNICK_PROGRAM, in_proc);
  EXPECT_TRUE(result.out.ends_with(
      "\n✗ Test failed with error: cannot create the data root ./.nurvex_test_data: "
      "No such file or directory\n\n[Note: Test data is in .nurvex_test_data/]\n" + PROMPT));
  EXPECT_EQ(result.exit_code, 1);
}

// The second run adds five more memories to the five stored by the first, so the statistics report
// 10.
TEST_F(Fennick, KeepsTheDataOfEarlierRunsAndAddsToIt) {
  ASSERT_EQ(run("n\n").exit_code, 0);
  const auto second = run("n\n");
  EXPECT_NE(second.out.find("  Vector stats: {'enabled': True, 'agent_id': 'test-vector-agent', "
                            "'total_memories': 10, 'embedded_memories': 10, 'dimension': 64}\n"),
            std::string::npos);
  EXPECT_EQ(second.exit_code, 0);
}

// Connections to this port are refused, so every embedding request fails.
TEST_F(Fennick, FailsWhenTheEmbeddingServiceCannotBeReached) {
  const testing::RefusedPort refused;
  const auto result = run("n\n", refused.url());
  const auto lines = tests::support::lines_of(result.out);

  // Storing and the keyword search work; every hybrid search falls back to keywords.
  const auto hybrid = std::find(lines.begin(), lines.end(), "Test 3: Hybrid Search (Semantic + Keyword)");
  const auto stats = std::find(lines.begin(), lines.end(), "Test 4: Vector Statistics");
  ASSERT_NE(hybrid, lines.end());
  ASSERT_NE(stats, lines.end());
  int fallback_lines = 0;
  // hybrid + 2 skips the heading and the banner under it, and stats - 2 stops before the blank
  // line and banner above the next heading. What remains are query lines, blank lines and hit
  // lines.
  for (auto line = hybrid + 2; line < stats - 2; ++line) {
    if (line->empty() || line->starts_with("  Query: '")) continue;
    EXPECT_TRUE(line->ends_with("... (keyword fallback)")) << *line;
    EXPECT_TRUE(line->starts_with("    ")) << *line;
    ++fallback_lines;
  }
  EXPECT_EQ(fallback_lines, 8);  // the keyword hits of the four queries' content words
  // With no embeddings obtained, the statistics show 0 embedded memories and a dimension of 768
  // instead of the service's 64.
  EXPECT_NE(result.out.find("  Vector stats: {'enabled': True, 'agent_id': 'test-vector-agent', "
                            "'total_memories': 5, 'embedded_memories': 0, 'dimension': 768}\n"),
            std::string::npos);
  // The run still reaches the closing banner, although the exit code is 1.
  EXPECT_NE(result.out.find(RULE + "\n  All tests completed!\n"), std::string::npos);
  EXPECT_NE(result.err.find("[Embedding] API URL error"), std::string::npos);
  EXPECT_EQ(result.exit_code, 1);
}

// A regular file standing at the data root's path makes creating the folder fail with "Not a
// directory". A yes then removes that file.
TEST_F(Fennick, FailsAndStillOffersCleanUpWhenTheStoreCannotBeCreated) {
  std::ofstream(data_root()) << "not a folder";
  const auto result = run("y\n");
  EXPECT_EQ(result.out,
            "\n" + RULE + "\n  Nurvex Local - Vector Storage Engine Tests\n" + RULE + "\n" +
                "\n" + RULE + "\nTest 1: Memory Store with Vector Search\n" + RULE + "\n" +
                "\n✗ Test failed with error: cannot create the data root ./.nurvex_test_data: Not a directory\n"
                "\n[Note: Test data is in .nurvex_test_data/]\n" + PROMPT +
                "\n✓ Test data cleaned up\n");
  // The traceback names the frames main and test_memory_store_with_vectors, followed by the error
  // type and its message.
  EXPECT_NE(result.err.find("Traceback (most recent call last):\n  main\n"
                            "  test_memory_store_with_vectors\nnurvex::IoError: cannot create"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(data_root()));
  EXPECT_EQ(result.exit_code, 1);
}

// Standard input is empty, so reading the answer hits end of file: an error goes to standard
// error, the exit code is 1, and the data root is kept.
TEST_F(Fennick, FailsWithoutAnAnswerAndKeepsItsData) {
  const auto result = run("");
  EXPECT_TRUE(result.out.ends_with(PROMPT));
  EXPECT_NE(result.err.find("fennick: nurvex::IoError: no answer could be read from standard input\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(data_root()));
  EXPECT_EQ(result.exit_code, 1);
}

}  // namespace
}  // namespace nurvex::checks
