/*
 * Exercises delta_update on files written to the temporary working folder. A file never stored is
 * chunked and stored in full. A changed file has only the chunks with new ids embedded. Old
 * vectors are dropped only when no stored file still holds them. Embedding work is counted from
 * the fake service's recorded requests. What reached disk is read back through a fresh vector
 * store, and delta builds the expected success reply.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "api_fixture.hpp"

namespace nurvex::coding::api::testing {
namespace {

using DeltaUpdate = ApiTest;

Json delta(long long added, long long removed, long long unchanged, long long total,
           const std::string& path) {
  Json result = Json::object();
  result["status"] = "delta_applied";
  result["file_path"] = path;
  result["chunks_added"] = added;
  result["chunks_removed"] = removed;
  result["chunks_unchanged"] = unchanged;
  result["total_chunks"] = total;
  return result;
}

// Each function is two chunks: the function and its body's block.
std::string functions(int count, int changed = -1) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "def f" + std::to_string(i) + "():\n    return " +
            std::to_string(i == changed ? 1000 + i : i) + "\n\n\n";
  }
  return text;
}

std::string first_id(const Json& record) { return record["chunks"][0]["hash_id"].get<std::string>(); }

TEST_F(DeltaUpdate, AFileNeverStoredIsIndexedAndEveryIdCountsAsAdded) {
  write("src/a.py", functions(3));
  // The path is normalised to "src/a.py" in the reply and in the stored record. Three functions
  // give six chunks, all added.
  EXPECT_EQ(api().delta_update("a", "./src/../src/a.py"), delta(6, 0, 0, 6, "src/a.py"));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0]["file_path"], "src/a.py");
  EXPECT_EQ(records()[0]["chunks"][0]["summary"], "Code unit: f0");
  EXPECT_EQ(vectors_on_disk(), 6u);
  // The delta road is not timed.
  EXPECT_EQ(api().performance_profile("a")["profile"]["indexing"]["count"], 0);
}

TEST_F(DeltaUpdate, AOneLineChangeInAFiftyChunkFileEmbedsOnlyTheChangedChunks) {
  write("big.py", functions(25));
  api().index_file("a", "big.py");
  ASSERT_EQ(embedded_texts().size(), 50u);

  // An unchanged file counts all 50 chunks as unchanged and sends no new embedding request.
  EXPECT_EQ(api().delta_update("a", "big.py"), delta(0, 0, 50, 50, "big.py"));
  EXPECT_EQ(embedded_texts().size(), 50u);

  // The changed line belongs to f7 and to its body's block.
  write("big.py", functions(25, 7));
  // Only f7 and its block get new ids, giving 2 added, 2 old ones removed and 48 unchanged. The
  // request count goes from 50 to 52.
  EXPECT_EQ(api().delta_update("a", "big.py"), delta(2, 2, 48, 50, "big.py"));
  const auto texts = embedded_texts();
  ASSERT_EQ(texts.size(), 52u);
  for (std::size_t i = 50; i < 52; ++i) {
    EXPECT_NE(texts[i].find("1007"), std::string::npos) << texts[i];
  }
  EXPECT_EQ(vectors_on_disk(), 50u);  // the old vectors of f7 are gone, the new ones are there
}

TEST_F(DeltaUpdate, WholeFileChunkChangesWithTextButNotWithWhitespace) {
  write("notes.txt", "alpha beta\ngamma\n");
  api().delta_update("a", "notes.txt");
  const std::string old_id = first_id(records()[0]);

  // Extra spaces and a tab leave the whole-file chunk's id as it was. Changing a word replaces the
  // chunk and drops the old vector.
  write("notes.txt", "alpha   beta\n\tgamma\n");
  EXPECT_EQ(api().delta_update("a", "notes.txt"), delta(0, 0, 1, 1, "notes.txt"));

  write("notes.txt", "alpha beta\ndelta\n");
  EXPECT_EQ(api().delta_update("a", "notes.txt"), delta(1, 1, 0, 1, "notes.txt"));
  EXPECT_FALSE(has_vector(old_id));
  EXPECT_TRUE(has_vector(first_id(records()[0])));
  EXPECT_EQ(vectors_on_disk(), 1u);
}

TEST_F(DeltaUpdate, LinesInsertedAboveAUnitKeepItsIdAndStoreItsNewLineNumbers) {
  write("m.py", functions(2));
  api().delta_update("a", "m.py");
  const std::size_t embedded = embedded_texts().size();
  write("m.py", "\n\n\n" + functions(2));
  EXPECT_EQ(api().delta_update("a", "m.py"), delta(0, 0, 4, 4, "m.py"));
  EXPECT_EQ(embedded_texts().size(), embedded);
  EXPECT_EQ(records()[0]["chunks"][0]["start_line"], 4);
}

TEST_F(DeltaUpdate, RepeatedUnitsShareOneIdButCountInTheTotal) {
  write("twice.py", "def a():\n    return 1\n\n\ndef a():\n    return 1\n");
  // Two identical functions make four chunks but only two distinct ids, so 2 are added out of a
  // total of 4.
  EXPECT_EQ(api().delta_update("a", "twice.py"), delta(2, 0, 0, 4, "twice.py"));
}

TEST_F(DeltaUpdate, AVectorAnotherStoredFileStillHoldsIsKept) {
  const std::string shared = "def shared():\n    return 42\n\n\n";
  write("one.py", shared + functions(1));
  write("two.py", shared);
  api().delta_update("a", "one.py");
  api().delta_update("a", "two.py");
  // The second stored record is two.py's, and its first chunk is the shared function.
  const std::string shared_id = first_id(records()[1]);

  write("one.py", functions(1));
  // one.py shrinks from four chunks to f0's two, so 2 are removed. The shared vector stays because
  // two.py still holds it.
  EXPECT_EQ(api().delta_update("a", "one.py"), delta(0, 2, 2, 2, "one.py"));
  EXPECT_TRUE(has_vector(shared_id));

  write("two.py", "x = 2\n");
  // Once two.py no longer holds the shared function, no stored file does, and its vector is
  // deleted.
  EXPECT_EQ(api().delta_update("a", "two.py"), delta(1, 2, 0, 1, "two.py"));
  EXPECT_FALSE(has_vector(shared_id));
}

TEST_F(DeltaUpdate, ErrorResults) {
  mkdir("folder", 0755);
  mkfifo("pipe", 0644);
  // A missing file gives an error naming the normalised path and creates no folder for the new
  // agent.
  EXPECT_EQ(api().delta_update("fresh", "./src//gone.py"),
            Json::parse(R"({"status": "error", "message": "File not found: src/gone.py"})"));
  EXPECT_FALSE(fs::exists("root/agents/fresh"));  // nothing was read or written

  // A folder, an empty path, a FIFO and /dev/zero are not reported as missing. Each gives a
  // two-key error from chunking instead, and no record is stored.
  for (const std::string path : {"folder", "", "pipe", "/dev/zero"}) {
    const Json result = api().delta_update("a", path);
    ASSERT_EQ(result.size(), 2u) << path;
    EXPECT_EQ(result["status"], "error");
    EXPECT_EQ(result["message"].get<std::string>().rfind("Chunking failed: ", 0), 0u)
        << result["message"];
  }
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace nurvex::coding::api::testing
