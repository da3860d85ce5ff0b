#include "host/look_ahead_chunker.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "coding/api/chunk_dictionaries.hpp"
#include "coding/api/coding_api.hpp"
#include "common/files.hpp"
#include "common/python.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "host/stored_files.hpp"
#include "tests/coding/api/api_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using common::Json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

void write(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  common::write_file_atomic(path, text);
}

// Source of a Python module with a class and functions named after n.
std::string python_module(int n) {
  const std::string id = std::to_string(n);
  return "import os\n\n\nclass Shape" + id + ":\n    def area(self):\n        return " + id +
         "\n\n\ndef helper_" + id + "(x):\n    return x * " + id + "\n";
}

// n Python modules written into the folder, their paths in order.
std::vector<std::string> python_modules(const fs::path& folder, int n) {
  std::vector<std::string> paths;
  for (int k = 0; k < n; ++k) {
    paths.push_back((folder / ("module_" + std::to_string(k) + ".py")).string());
    write(paths.back(), python_module(k));
  }
  return paths;
}

// Every file under the folder, with what no two runs write alike masked: times of day, record
// ids (random UUIDs) and skeleton node ids (their first eight digits).
std::map<std::string, std::string> folder_files(const fs::path& folder) {
  static const std::regex TIME("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?");
  static const std::regex RANDOM_ID("\\b[0-9a-f]{8}(-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})?\\b");
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Mirrors name the very files they belong to (inode, times): derived, not content.
    if (!entry.is_regular_file() || entry.path().extension() == ".mirror") continue;
    const std::string text = std::regex_replace(common::read_file_bytes(entry.path()), TIME, "<time>");
    files[fs::relative(entry.path(), folder).string()] = std::regex_replace(text, RANDOM_ID, "<id>");
  }
  return files;
}

// Two coding roots in a project folder (the working directory), each with its own process-wide
// embedding client answering from the API fixture's loopback fake service.
class LookAheadIndexingTest : public coding::api::testing::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    common::set_max_source_bytes(400);
  }
  void TearDown() override {
    common::reset_max_source_bytes();
    ApiTest::TearDown();
  }

  struct Run {
    std::vector<std::string> unchanged;
    std::vector<Json> receipts;
  };

  // As `nurvex index` stores the files: prepared ahead, stored in order.
  static Run index_ahead(const std::string& root, const std::vector<std::string>& paths) {
    embedding::reset_embedding_client();
    coding::api::CodingAPI api(root);
    const StoredFiles stored(api, "agent", true);
    const std::vector<std::string> changed = stored.changed(paths);
    LookAheadChunker ahead(changed, 3, 1);
    Run run;
    for (const auto& path : paths) {
      if (std::find(changed.begin(), changed.end(), path) == changed.end()) {
        run.unchanged.push_back(path);
      } else {
        run.receipts.push_back(api.index_file("agent", path, ahead.next().chunks));
      }
    }
    return run;
  }

  // File by file through the API, each file chunked by the API itself.
  static Run index_one_by_one(const std::string& root, const std::vector<std::string>& paths) {
    embedding::reset_embedding_client();
    coding::api::CodingAPI api(root);
    const StoredFiles stored(api, "agent", true);
    Run run;
    for (const auto& path : paths) {
      if (stored.unchanged(path)) {
        run.unchanged.push_back(path);
      } else {
        run.receipts.push_back(api.index_file("agent", path));
      }
    }
    return run;
  }

};

TEST_F(LookAheadIndexingTest, LeavesTheCodingRootAsAFileByFileRunDoes) {
  write("src/shapes.py", python_module(1));
  write("src/more.py", python_module(2));
  write("notes.md", "# Notes\n\nSome words.\n");
  write("broken.py", "def f(:\n    pass\n");                // not Python: chunked as text
  write("large.py", "x = 1\n" + std::string(400, '#'));      // over the source size limit
  const std::vector<std::string> paths{"src/shapes.py", "notes.md", "missing.py", "broken.py",
                                       "large.py",      "src/more.py"};

  const Run ahead = index_ahead("ahead", paths);
  const Run one_by_one = index_one_by_one("one_by_one", paths);
  EXPECT_EQ(ahead.receipts, one_by_one.receipts);
  ASSERT_EQ(ahead.receipts.size(), 6u);
  EXPECT_EQ(ahead.receipts[2],
            Json::parse(R"({"status": "error", "message": "File not found for auto-chunking: missing.py"})"));
  EXPECT_EQ(common::get_string(ahead.receipts[4], "status"), "error");
  EXPECT_THAT(common::get_string(ahead.receipts[4], "message"), StartsWith("Auto-chunking failed: "));
  const auto stored = folder_files("ahead");
  EXPECT_EQ(stored.count("agents/agent/file_contexts.json"), 1u);
  EXPECT_EQ(stored.count("agents/agent/vectors.json"), 1u);
  EXPECT_EQ(stored, folder_files("one_by_one"));

  // Again after an edit: the files stored before and not edited are left alone.
  write("notes.md", "# Notes\n\nOther words.\n");
  const Run ahead_again = index_ahead("ahead", paths);
  const Run one_by_one_again = index_one_by_one("one_by_one", paths);
  EXPECT_THAT(ahead_again.unchanged, ElementsAre("src/shapes.py", "broken.py", "src/more.py"));
  EXPECT_EQ(ahead_again.unchanged, one_by_one_again.unchanged);
  EXPECT_EQ(ahead_again.receipts, one_by_one_again.receipts);
  EXPECT_EQ(folder_files("ahead"), folder_files("one_by_one"));
}

// Python files chunked on several workers at once (the ThreadSanitizer run includes this suite):
// each comes back in order with the chunks a lone call gives, and the workers never run further
// ahead than their window: each file is written only once the caller has taken the file a window
// before it, so a worker that ran further would find it missing.
TEST(LookAheadChunkerTest, ConcurrentChunkingGivesEachFileItsOwnChunksInOrder) {
  const tests::support::TempDir folder;
  constexpr std::size_t FILES = 40, WORKERS = 4, PER_WORKER = 2, WINDOW = WORKERS * PER_WORKER;
  std::vector<std::string> paths;
  std::vector<Json> expected;
  for (std::size_t k = 0; k < FILES; ++k) {
    paths.push_back((folder.path() / ("module_" + std::to_string(k) + ".py")).string());
    write(paths.back(), python_module(static_cast<int>(k)));
    expected.push_back(coding::api::detail::chunk_source_file(paths.back(), "python",
                                                              coding::api::SourceReads::AnyFolder));
    if (k >= WINDOW) fs::remove(paths.back());
  }

  LookAheadChunker ahead(paths, WORKERS, PER_WORKER);
  for (std::size_t n = 0; n < FILES; ++n) {
    // Before file n is taken, workers may have claimed files up to n + WINDOW - 1 only.
    if (n + WINDOW < FILES) write(paths[n + WINDOW], python_module(static_cast<int>(n + WINDOW)));
    const PreparedFile prepared = ahead.next();
    ASSERT_TRUE(prepared.chunks.has_value()) << paths[n];
    EXPECT_EQ(*prepared.chunks, expected[n]) << paths[n];
  }
}

TEST(LookAheadChunkerTest, MissingOrUnreadableFilesComeWithoutChunks) {
  const tests::support::TempDir folder;
  const std::string folder_path = folder.path().string();  // a folder is not a regular file
  LookAheadChunker ahead({"no/such/file.py", folder_path});
  for (int n = 0; n < 2; ++n) EXPECT_FALSE(ahead.next().chunks.has_value());
}

TEST(LookAheadChunkerTest, StopsWithFilesNotTaken) {
  const tests::support::TempDir folder;
  const std::vector<std::string> paths = python_modules(folder.path(), 20);
  auto ahead = std::make_unique<LookAheadChunker>(paths, 3, 1);
  EXPECT_TRUE(ahead->next().chunks.has_value());
  ahead.reset();  // joins the workers, which are waiting for room or finishing a file
}

}  // namespace
}  // namespace nurvex::host
