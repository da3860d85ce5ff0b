/*
 * Tests cache invalidation for agent "a" in three scopes: "file" drops one stored record with its
 * vectors and its global-index symbols, "stale" drops records whose files changed or vanished, and
 * "all" empties the agent's records and the root-wide symbol index. SetUp indexes src/a.py (two
 * functions, four chunks) and src/b.py (one function, two chunks), so six vectors start on disk.
 * Each test calls invalidate_cache and checks the answer along with the stored paths, the vector
 * count and the index.
 */
#include <gtest/gtest.h>

#include <string>

#include "api_fixture.hpp"
#include "common/paths.hpp"

namespace nurvex::coding::api::testing {
namespace {

class Invalidation : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Two chunks per function: the function and its body's block.
    write("src/a.py", "def alpha():\n    return 1\n\n\ndef beta():\n    return 2\n");
    write("src/b.py", "def gamma():\n    return 3\n");
    api().index_file("a", "src/a.py");
    api().index_file("a", "src/b.py");
  }

  // Number of symbols in the root's global index, which all agents share.
  std::size_t index_entries() { return api().store().global_index().size(); }
  std::string stored_paths() {
    std::string paths;
    // Paths joined in stored order with a trailing ";" each, so order and count are compared at
    // once.
    for (const Json& r : records()) paths += r["file_path"].get<std::string>() + ";";
    return paths;
  }
};

TEST_F(Invalidation, FileScopeDropsTheRecordItsVectorsAndItsSymbols) {
  // No scope given means "file"; "./src/a.py" matches the stored "src/a.py" but is echoed as
  // given.
  EXPECT_EQ(api().invalidate_cache("a", std::string("./src/a.py")),
            Json::parse(R"({"status": "invalidated", "scope": "file", "file_path": "./src/a.py",
                            "vectors_cleaned": 4})"));
  EXPECT_EQ(stored_paths(), "src/b.py;");
  EXPECT_EQ(vectors_on_disk(), 2u);
  for (const auto& [symbol, paths] : api().store().global_index()) {
    for (const auto& path : paths) EXPECT_NE(path, "src/a.py") << symbol;
  }
}

TEST_F(Invalidation, FileScopeOfAPathNotStoredChangesNothing) {
  EXPECT_EQ(api().invalidate_cache("a", std::string("src/zzz.py"), "file"),
            Json::parse(R"({"status": "not_found", "scope": "file", "file_path": "src/zzz.py",
                            "vectors_cleaned": 0})"));
  EXPECT_EQ(vectors_on_disk(), 6u);
}

TEST_F(Invalidation, FileScopeWithChunksWithoutIdsCleansNoVector) {
  api().index_file("a", "plain.py", Json::array({chunk("p", "function", "")}));
  const Json result = api().invalidate_cache("a", std::string("plain.py"));
  EXPECT_EQ(result["status"], "invalidated");
  EXPECT_EQ(result["vectors_cleaned"], 0);
  EXPECT_EQ(vectors_on_disk(), 6u);
}

TEST_F(Invalidation, FileScopeKeepsAVectorAnotherStoredFileStillHolds) {
  write("src/copy.py", "def gamma():\n    return 3\n");
  api().index_file("a", "src/copy.py");
  // Two chunks count as cleaned, yet both vectors stay on disk because src/copy.py holds the same
  // ones.
  EXPECT_EQ(api().invalidate_cache("a", std::string("src/b.py"))["vectors_cleaned"], 2);
  EXPECT_EQ(vectors_on_disk(), 6u);  // gamma's vectors stay for src/copy.py
}

TEST_F(Invalidation, MissingPathAndUnknownScopeAreErrors) {
  const std::string no_path = R"({"status": "error", "message": "A file path is required for scope 'file'."})";
  // A missing path and an empty path give the same error.
  EXPECT_EQ(api().invalidate_cache("a"), Json::parse(no_path));
  EXPECT_EQ(api().invalidate_cache("a", std::string("")), Json::parse(no_path));
  // Scope names match only exactly, so letter case counts.
  for (const std::string scope : {"STALE", "All", "everything"}) {
    EXPECT_EQ(api().invalidate_cache("a", std::string("src/a.py"), scope)["message"],
              "Invalid scope '" + scope + "'. Use 'file', 'stale', or 'all'.");
  }
  EXPECT_EQ(records().size(), 2u);
}

// Nothing changed since indexing, so stale finds no file.
TEST_F(Invalidation, StaleScopeDropsChangedAndVanishedFiles) {
  EXPECT_EQ(api().invalidate_cache("a", std::nullopt, "stale"),
            Json::parse(R"({"status": "invalidated", "scope": "stale", "invalidated": 0,
                            "files": [], "vectors_cleaned": 0})"));
  fs::remove("src/a.py");
  // The path argument does not limit the stale scope: src/a.py is dropped because it vanished,
  // though src/b.py was named.
  EXPECT_EQ(api().invalidate_cache("a", std::string("src/b.py"), "stale"),
            Json::parse(R"({"status": "invalidated", "scope": "stale", "invalidated": 1,
                            "files": ["src/a.py"], "vectors_cleaned": 4})"));
  EXPECT_EQ(stored_paths(), "src/b.py;");
  EXPECT_EQ(vectors_on_disk(), 2u);
}

TEST_F(Invalidation, AllScopeEmptiesTheAgentAndTheWholeRootsSymbolIndex) {
  write("other.py", "def delta():\n    return 4\n");
  api().index_file("b", "other.py");
  // dup.py repeats gamma's first chunk from src/b.py.
  api().index_file("a", "dup.py", Json::array({records()[1]["chunks"][0]}));  // gamma twice
  EXPECT_EQ(api().invalidate_cache("a", std::string("ignored"), "all"),
            Json::parse(R"({"status": "invalidated", "scope": "all", "invalidated": 3,
                            "vectors_cleaned": 7})"));
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(vectors_on_disk(), 0u);
  // "all" clears the whole global index, agent b's symbols with it, while b's records and vectors
  // stay.
  EXPECT_EQ(index_entries(), 0u);  // agent b's symbols went too
  EXPECT_EQ(common::read_file_bytes("root/index/global_index.json"), "{}");
  EXPECT_EQ(records("b").size(), 1u);
  EXPECT_EQ(vectors_on_disk("b"), 2u);
}

TEST_F(Invalidation, AllScopeOfAnAgentWithoutFilesStillEmptiesTheSymbolIndex) {
  EXPECT_EQ(api().invalidate_cache("empty", std::nullopt, "all"),
            Json::parse(R"({"status": "invalidated", "scope": "all", "invalidated": 0,
                            "vectors_cleaned": 0})"));
  EXPECT_EQ(index_entries(), 0u);
  // The agent's file is written as an empty list even though the agent had none.
  EXPECT_EQ(common::read_file_bytes("root/agents/empty/file_contexts.json"), "[]");
}

}  // namespace
}  // namespace nurvex::coding::api::testing
