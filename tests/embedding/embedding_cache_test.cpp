/*
 * Checks the embedding cache file of RemoteEmbeddingClient: its keys, loading, saving and
 * clearing. No live service is involved, since settings() gives a local URL that these tests never
 * call, plus the test's folder as the cache path. Files are written and read back as raw bytes, so
 * the exact text of a save can be compared. The tests cover what a load takes or refuses and what
 * it logs, the one-line JSON a save writes, leftover temporary files, and save failures that only
 * log.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/errors.hpp"
#include "common/log.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "test_support.hpp"

namespace nurvex::embedding {
namespace {

namespace fs = std::filesystem;
using testing::CleanEnvironment;
using testing::embedding_lines;
using testing::TempDir;

void write_text(const fs::path& path, const std::string& text) {
  // Binary mode, so bytes go out and come back unchanged for exact comparison.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The lines after the two start-up lines of the constructor.
std::vector<std::string> load_lines(const common::LogCapture& capture) {
  auto lines = embedding_lines(capture);
  // The start-up lines are dropped wherever they fall, because the load line comes before them.
  std::erase_if(lines, [](const std::string& line) {
    return line.starts_with("[Embedding] Using ") || line.starts_with("[Embedding] Dimension: ");
  });
  return lines;
}

class EmbeddingCacheTest : public ::testing::Test {
 protected:
  fs::path cache_file() const { return dir.path() / "embedding_cache.json"; }
  ClientSettings settings() const {
    return {.api_url = "http://127.0.0.1:9/embed", .cache_path = dir.path().string()};
  }

  CleanEnvironment env;
  TempDir dir;
};

TEST(EmbeddingCacheKeyTest, FirstSixteenHexDigitsOfSha256) {
  // Keys are 16 hex digits. Any change to the text, even a trailing space or a change of case,
  // gives a different key.
  EXPECT_EQ(RemoteEmbeddingClient::get_cache_key("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(RemoteEmbeddingClient::get_cache_key(""), "e3b0c44298fc1c14");
  EXPECT_NE(RemoteEmbeddingClient::get_cache_key("abc "), RemoteEmbeddingClient::get_cache_key("abc"));
  EXPECT_NE(RemoteEmbeddingClient::get_cache_key("ABC"), RemoteEmbeddingClient::get_cache_key("abc"));
}

// A folder with no file in it, or no folder at all, gives an empty cache and no load line.
TEST_F(EmbeddingCacheTest, DirectoryWithoutFileOrMissingDirectoryLoadsSilently) {
  common::LogCapture capture;
  RemoteEmbeddingClient client(settings());
  RemoteEmbeddingClient missing({.cache_path = (dir.path() / "absent").string()});
  EXPECT_TRUE(load_lines(capture).empty());
  EXPECT_EQ(client.cache_size(), 0u);
}

TEST_F(EmbeddingCacheTest, LoadsEveryMemberInFileOrder) {
  // Booleans, NaN and an empty list are all loaded. On the save, true and false come back as 1.0
  // and 0.0.
  write_text(cache_file(), R"({"k1": [1, 0.5], "k2": [true, false, NaN], "odd name": []})");
  common::LogCapture capture;
  RemoteEmbeddingClient client(settings());
  // The load comes before the two start-up lines.
  EXPECT_EQ(embedding_lines(capture),
            (std::vector<std::string>{"[Embedding] Loaded 3 cached embeddings",
                                      "[Embedding] Using REST API: http://127.0.0.1:9/embed",
                                      "[Embedding] Dimension: 768"}));
  EXPECT_EQ(client.cache_size(), 3u);
  // Saved back in file order with Python float text.
  client.save_cache();
  EXPECT_EQ(read_text(cache_file()), R"({"k1": [1.0, 0.5], "k2": [1.0, 0.0, NaN], "odd name": []})");
}

TEST_F(EmbeddingCacheTest, CachingOffStillLoadsTheFile) {
  write_text(cache_file(), R"({"k1": [1]})");
  common::LogCapture capture;
  ClientSettings s = settings();
  s.cache_embeddings = false;
  // The file is loaded whatever cache_embeddings says.
  RemoteEmbeddingClient client(s);
  EXPECT_EQ(load_lines(capture), (std::vector<std::string>{"[Embedding] Loaded 1 cached embeddings"}));
}

TEST_F(EmbeddingCacheTest, UnreadableFilesLoadNothing) {
  const char* contents[] = {
      "[[1, 2]]",                        // top level is not an object
      "not json",                        //
      "",                                //
      "{\"k\": [1, 2]",                  // torn
      R"({"good": [1, 2], "bad": "abc"})",  // one member is not a list of numbers
      R"({"good": [1, 2], "bad": [1, null]})",
      R"({"good": [1, 2], "bad": {"a": 1}})",
      "{\"k\": [1], \"\xff\": [2]}",     // not UTF-8
  };
  // One bad member refuses the whole file: a single failure line is logged, and the map stays
  // empty even though "good" was readable.
  for (const char* content : contents) {
    write_text(cache_file(), content);
    common::LogCapture capture;
    RemoteEmbeddingClient client(settings());
    const auto lines = load_lines(capture);
    ASSERT_EQ(lines.size(), 1u) << content;
    EXPECT_TRUE(lines[0].starts_with("[Embedding] Failed to load cache: ")) << lines[0];
    EXPECT_EQ(client.cache_size(), 0u) << content;
  }
  // The next save replaces the bad file with the current (empty) map.
  RemoteEmbeddingClient client(settings());
  client.save_cache();
  EXPECT_EQ(read_text(cache_file()), "{}");
}

TEST_F(EmbeddingCacheTest, CacheFileThatIsADirectoryFailsTheLoad) {
  // A directory in place of the file is a logged load failure, not a thrown error.
  fs::create_directory(cache_file());
  common::LogCapture capture;
  RemoteEmbeddingClient client(settings());
  const auto lines = load_lines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[Embedding] Failed to load cache: "));
}

TEST_F(EmbeddingCacheTest, SaveWritesOneLineWithPythonFloatText) {
  write_text(cache_file(),
             R"({"a": [0.1, 1e-05, 1e16, 1000000000000000, -0.0, 0.0001], "b": [Infinity, -Infinity]})");
  RemoteEmbeddingClient client(settings());
  client.save_cache();
  // Numbers are written as Python's repr would write them: 1e16 as 1e+16, a whole number with
  // ".0", the sign of -0.0 kept, and infinities as Infinity.
  EXPECT_EQ(read_text(cache_file()),
            R"({"a": [0.1, 1e-05, 1e+16, 1000000000000000.0, -0.0, 0.0001], "b": [Infinity, -Infinity]})");
  // No temporary file is left next to it (only the lock file that saves take).
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    // Beside the file: the lock that saves take and the file's mirror.
    EXPECT_TRUE(name == "embedding_cache.json" || name == "embedding_cache.lock" ||
                name == ".embedding_cache.json.mirror")
        << name;
  }
}

TEST_F(EmbeddingCacheTest, SavedVectorsLoadBackEqual) {
  // Each number is written as the shortest text that reads back to the same double, down to
  // 5e-324. Saving the reloaded file therefore yields the same bytes.
  write_text(cache_file(), R"({"a": [0.1, 0.7071067811865476, 3.141592653589793, 5e-324]})");
  RemoteEmbeddingClient first(settings());
  first.save_cache();
  const std::string saved = read_text(cache_file());
  RemoteEmbeddingClient second(settings());
  second.save_cache();
  EXPECT_EQ(read_text(cache_file()), saved);
  EXPECT_EQ(saved, R"({"a": [0.1, 0.7071067811865476, 3.141592653589793, 5e-324]})");
}

TEST_F(EmbeddingCacheTest, OpeningSweepsTemporaryFilesOfClientsThatDiedSaving) {
  write_text(cache_file(), R"({"k1": [1]})");
  // A forked child that exits at once gives the id of a process known to be gone. Its temp file is
  // swept on opening, while the file bearing this process's id is left alone.
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const fs::path left = dir.path() / (".embedding_cache.json." + std::to_string(dead) + "-5eed.tmp");
  const fs::path saving =
      dir.path() / (".embedding_cache.json." + std::to_string(getpid()) + "-5eed.tmp");
  write_text(left, std::string(1000, 'x'));
  write_text(saving, "in progress");

  RemoteEmbeddingClient client(settings());
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(saving));
  EXPECT_EQ(client.cache_size(), 1u);
  EXPECT_EQ(read_text(cache_file()), R"({"k1": [1]})");
}

TEST_F(EmbeddingCacheTest, SaveCreatesMissingDirectories) {
  // A save makes the missing folder and its parents, then writes the empty map as {}.
  const fs::path nested = dir.path() / "x" / "y";
  RemoteEmbeddingClient client({.cache_path = nested.string()});
  client.save_cache();
  EXPECT_EQ(read_text(nested / "embedding_cache.json"), "{}");
}

TEST_F(EmbeddingCacheTest, SaveIntoAPathHeldByAFileOnlyLogs) {
  const fs::path occupied = dir.path() / "occupied";
  write_text(occupied, "x");
  // A file in place of the folder makes the save fail with one logged line. Nothing is thrown and
  // the file is left untouched.
  RemoteEmbeddingClient client({.cache_path = occupied.string()});
  common::LogCapture capture;
  EXPECT_NO_THROW(client.save_cache());
  const auto lines = embedding_lines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[Embedding] Failed to save cache: ")) << lines[0];
  EXPECT_EQ(read_text(occupied), "x");
}

TEST_F(EmbeddingCacheTest, ClearEmptiesTheMapAndDeletesTheFile) {
  write_text(cache_file(), R"({"k1": [1]})");
  RemoteEmbeddingClient client(settings());
  ASSERT_EQ(client.cache_size(), 1u);
  common::LogCapture capture;
  // The clear empties the map and deletes the file without logging; a second clear with no file
  // present is no error.
  client.clear_cache();
  EXPECT_EQ(client.cache_size(), 0u);
  EXPECT_FALSE(fs::exists(cache_file()));
  EXPECT_NO_THROW(client.clear_cache());  // file already gone
  EXPECT_TRUE(embedding_lines(capture).empty());

  // With no cache folder, clear and save do nothing.
  RemoteEmbeddingClient no_dir({.api_url = "http://127.0.0.1:9/embed"});
  EXPECT_NO_THROW(no_dir.clear_cache());
  no_dir.save_cache();  // no directory: nothing written anywhere
  EXPECT_EQ(no_dir.cache_size(), 0u);
}

}  // namespace
}  // namespace nurvex::embedding
